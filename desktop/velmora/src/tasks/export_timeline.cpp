#include "tasks/export_timeline.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "tasks/export_files.hpp"
#include "util/directory.hpp"
#include "velmora/export_timeline/fcp7/mod.hpp"
#include "velmora/export_timeline_adapter/adapter.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/lookup.hpp"
#include "velmora/store/ordering.hpp"
#include "velmora/task/model.hpp"

namespace velmora::tasks {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "velmora::tasks::export_timeline";

task::TaskError other(const Error& error) {
    return task::TaskError::other(task::error_to_message(error));
}

struct MediaUse {
    const store::Media* media = nullptr;
    std::vector<std::size_t> positions;  // scene positions, each once
};

// Every media a clip segment shows, in the order first met, with the scenes that show it.
std::vector<MediaUse> media_usage(const store::Project& project) {
    std::vector<MediaUse> uses;
    const auto scenes = store::sorted_scenes(project);
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        for (const auto& [id, segment] : scenes[i]->timeline.segments) {
            std::string_view scene_id, take_id, clip_id;
            if (segment.kind.is_video_clip()) {
                const auto& k = segment.kind.as_video_clip();
                scene_id = k.scene_id, take_id = k.take_id, clip_id = k.clip_id;
            } else if (segment.kind.is_audio_clip()) {
                const auto& k = segment.kind.as_audio_clip();
                scene_id = k.scene_id, take_id = k.take_id, clip_id = k.clip_id;
            } else {
                continue;
            }
            const store::Clip* clip = store::find_clip(project, scene_id, take_id, clip_id);
            if (clip == nullptr) {
                log::warn(kTarget, "clip not found: {}", debug_quoted(clip_id));
                continue;
            }
            const store::Media* media = store::find_media(project, clip->media);
            if (media == nullptr) {
                log::warn(kTarget, "media not found: {}", debug_quoted(clip->media));
                continue;
            }
            auto use = std::find_if(uses.begin(), uses.end(),
                                    [&](const MediaUse& u) { return u.media == media; });
            if (use == uses.end()) {
                uses.push_back({media, {}});
                use = uses.end() - 1;
            }
            if (std::find(use->positions.begin(), use->positions.end(), i) ==
                use->positions.end()) {
                use->positions.push_back(i);
            }
        }
    }
    return uses;
}

std::string scene_numbers(std::vector<std::size_t> positions) {
    std::sort(positions.begin(), positions.end());
    std::string text;
    for (std::size_t p : positions) {
        if (!text.empty()) text += '-';
        text += std::to_string(p + 1);
    }
    return text;
}

// The text after the last dot of the file name; none without a dot or with a leading one only.
std::optional<std::string> extension_of(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

runtime::Task<Status> send_progress(const task::TaskContextPtr& context, double percentage) {
    auto sending = context->post_update(
        task::make_update(task::ExportTimelineTaskUpdate::make_progress({percentage})));
    co_return co_await std::move(sending);
}

}  // namespace

runtime::Task<task::ExecutorOutcome<task::ExportTimelineTaskResult>> run_export_timeline_task(
    const task::ExportTimelineTaskArgs& args, task::TaskContextPtr context) {
    const store::Project& project = args.project;
    // Absolute, so that the document's file URLs of the copies can be made.
    std::error_code absolute_error;
    const fs::path output_dir = fs::absolute(fs::path(args.output_dir), absolute_error);
    if (absolute_error) co_return task::TaskError::other(absolute_error.message());
    auto export_dir = util::find_unique_dir(output_dir, project.name);
    if (!export_dir.ok()) co_return other(export_dir.error());
    const fs::path medias_dir = *export_dir / "medias";
    std::error_code ec;
    if (!fs::is_directory(medias_dir, ec)) {
        fs::create_directories(medias_dir, ec);
        if (ec) co_return task::TaskError::other(ec.message());
    }

    const auto uses = media_usage(project);
    const std::size_t count = uses.size();
    std::map<std::string, fs::path> remapped;
    RunFileNames names;
    for (std::size_t k = 0; k < count; ++k) {
        const store::Media& media = *uses[k].media;
        const std::string scenes = scene_numbers(uses[k].positions);
        if (!media.location) {
            log::warn(kTarget, "media has no location: {}", debug_quoted(media.id));
            continue;
        }
        const fs::path location(*media.location);
        const auto extension = extension_of(location);
        if (!extension) {
            log::warn(kTarget, "media has no extension: {}", debug_quoted(media.id));
            continue;
        }
        std::string source_name = "Source";
        const store::ProjectSource* source =
            media.project_source ? project.sources.get(*media.project_source) : nullptr;
        if (source != nullptr) {
            source_name = source->name;
        } else {
            log::warn(kTarget, "project source not found: {}",
                      debug_optional(media.project_source));
        }
        const std::string file_name =
            names.claim("S" + scenes + "_" + util::sanitize_file_name_underscored(source_name) +
                        "." + *extension);
        const fs::path destination = medias_dir / file_name;
        log::info(kTarget, "copying media {} to {}", debug_quoted(location.string()),
                  debug_quoted(destination.string()));
        auto copying = runtime::spawn_blocking([location, destination]() -> Status {
            std::error_code error;
            fs::copy_file(location, destination, fs::copy_options::overwrite_existing, error);
            if (error) return Err(error.message());
            return {};
        });
        auto copied = co_await copying;
        if (!copied.ok()) co_return task::TaskError::other("background task failed");
        if (!copied->ok()) co_return other(copied->error());
        remapped[media.id] = destination;
        Status sent = co_await send_progress(
            context, static_cast<double>(k + 1) / static_cast<double>(count) * 0.5);
        if (!sent.ok()) co_return other(sent.error());
    }

    export_timeline_adapter::ConversionOptions options{std::move(remapped)};
    log::info(kTarget, "Converting timeline to export timeline with options: {}",
              export_timeline_adapter::debug_text(options));
    auto timeline = export_timeline_adapter::convert_project_timeline(project, std::move(options));
    if (!timeline.ok()) co_return other(timeline.error());
    Status sent = co_await send_progress(context, 0.8);
    if (!sent.ok()) co_return other(sent.error());

    export_timeline::ExportOptions export_options{*export_dir / "project.xml",
                                                  export_timeline::ExportFormat::Fcp7};
    log::info(kTarget, "Exporting timeline with options: {}",
              export_timeline::debug_text(export_options));
    Status written =
        export_timeline::fcp7::write_fcp7_xml(std::move(*timeline), std::move(export_options));
    if (!written.ok()) co_return other(written.error());
    co_return task::ExportTimelineTaskResult{export_dir->string()};
}

}  // namespace velmora::tasks
