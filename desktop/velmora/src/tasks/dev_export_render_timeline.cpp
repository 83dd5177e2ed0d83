#include "tasks/dev_export_render_timeline.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "shared/timeline/render/mod.hpp"
#include "shared/timeline/render/provider.hpp"
#include "velmora/base/utf8.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/task/model.hpp"

namespace velmora::tasks {

namespace {

bool paths_are_text(const render::RenderTimeline& timeline) {
    auto ok = [](const std::optional<std::string>& path) { return !path || is_valid_utf8(*path); };
    for (const auto& track : timeline.video) {
        for (const auto& segment : track->segments) {
            if (segment->kind.is_video()) {
                const auto& v = segment->kind.as_video();
                if (!ok(v.path) || !ok(v.cursor_path)) return false;
            } else if (!ok(segment->kind.as_image().path)) {
                return false;
            }
        }
    }
    for (const auto& track : timeline.audio) {
        for (const auto& segment : track->segments) {
            if (!ok(segment->path)) return false;
        }
    }
    return true;
}

}  // namespace

std::string render_timeline_document(const render::RenderTimeline& timeline) {
    std::string out;
    json::Writer writer(out, json::Writer::Style::Pretty);
    render::write(writer, timeline);
    return out;
}

runtime::Task<task::ExecutorOutcome<task::DevExportRenderTimelineTaskResult>>
run_dev_export_render_timeline_task(const task::DevExportRenderTimelineTaskArgs& args,
                                    task::TaskContextPtr) {
    namespace tr = shared::timeline::render;
    auto building =
        tr::build_render_timeline(std::make_shared<tr::FixedProjectProvider>(args.project), false);
    auto outcome = co_await std::move(building);
    if (auto* error = std::get_if<tr::RenderProjectProviderError>(&outcome))
        co_return task::TaskError::other(task::error_to_message(error->to_error()));
    auto* built = &std::get<tr::RenderTimelineAdapter>(outcome);
    if (!paths_are_text(built->timeline)) {
        co_return task::TaskError::other(
            "Failed to serialize timeline to JSON: path contains invalid UTF-8 characters");
    }
    std::string document = render_timeline_document(built->timeline);
    auto writing = runtime::spawn_blocking(
        [path = args.output_path, document = std::move(document)]() -> Status {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            if (!out) return Err(std::string(std::strerror(errno)));
            out.write(document.data(), static_cast<std::streamsize>(document.size()));
            out.close();
            if (!out) return Err(std::string(std::strerror(errno ? errno : EIO)));
            return {};
        });
    auto written = co_await writing;
    if (!written.ok()) {
        co_return task::TaskError::other(
            "Failed to write timeline to file: background task failed");
    }
    if (!written->ok()) {
        co_return task::TaskError::other("Failed to write timeline to file: " +
                                         written->error().message());
    }
    co_return task::DevExportRenderTimelineTaskResult{};
}

}  // namespace velmora::tasks
