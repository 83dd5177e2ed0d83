// The export requests: ask for the destination, then hand the project as it stands once the
// dialog has closed to the export actor, which runs the export in the background.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "process/main/runtime/actors/command/tasks/tasks.hpp"
#include "reporting/reporting.hpp"
#include "velmora/log/log.hpp"
#include "velmora/model/model.hpp"
#include "velmora/store/model/project.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::command_actor {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> home_directory() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) {
        return fs::path(entry->pw_dir);
    }
    return std::nullopt;
}

// `XDG_VIDEOS_DIR="$HOME/Videos"` of `user-dirs.dirs`: a quoted value, either absolute or
// starting with `$HOME/`. Anything else is ignored, as the desktop's own readers do.
std::optional<fs::path> xdg_videos_dir(const fs::path& home) {
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/') {
        config = xdg;
    } else {
        config = home / ".config";
    }
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view kKey = "XDG_VIDEOS_DIR=\"";
    while (std::getline(in, line)) {
        std::size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, kKey.size(), kKey) != 0) continue;
        std::string value = line.substr(at + kKey.size());
        std::size_t end = value.find('"');
        if (end == std::string::npos) continue;
        value.resize(end);
        if (value.rfind("$HOME/", 0) == 0) return home / value.substr(6);
        if (value == "$HOME") return home;
        if (!value.empty() && value[0] == '/') return fs::path(value);
    }
    return std::nullopt;
}

template <typename T>
std::string debug_text(const T& value) {
    std::string text;
    model::DebugOut out(text);
    store::write_debug(out, value);
    return text;
}

struct ProjectCopy {
    store::Project project;
    store::VideoEncoderKind encoder;
};

// The project and the encoder preference, copied under the read lock.
Task<std::optional<ProjectCopy>> copy_project(store::StoreView view, std::string project_id) {
    auto reading =
        store::read_store(view, [&](const store::Store& s) -> std::optional<ProjectCopy> {
            const store::Project* project = s.root.projects.get(project_id);
            if (!project) return std::nullopt;
            return ProjectCopy{*project, s.root.settings.preferred_video_encoder};
        });
    co_return co_await std::move(reading);
}

}  // namespace

Result<fs::path> user_videos_directory() {
    std::optional<fs::path> home = home_directory();
    if (!home) {
        return Err(
            std::string("Failed to obtain the default video directory for the current user."));
    }
    if (auto videos = xdg_videos_dir(*home)) return *videos;
    return *home;
}

Task<Status> run_export_video_request(std::string project_id, ExportHandles handles,
                                      double resolution_multiplier, std::uint32_t fps) {
    auto before = copy_project(handles.store, project_id);
    std::optional<ProjectCopy> first = co_await std::move(before);
    if (!first) co_return Err(std::string("Project not found for export video command"));
    std::string file_name =
        (first->project.name.empty() ? "Untitled" : first->project.name) + ".mp4";
    Result<fs::path> videos = user_videos_directory();
    if (!videos.ok()) co_return Err(std::move(videos).error());

    auto asking = handles.dialog.show_save_file_dialog({{"MP4 Video", {"mp4"}}}, *videos,
                                                       std::string("Export Video"), file_name);
    Result<dialog_actor::OptionalPath> chosen = co_await std::move(asking);
    if (!chosen.ok()) co_return Err(std::move(chosen).error());
    if (!*chosen) co_return Status{};
    const fs::path output = **chosen;
    log::info(kLogTarget, "Starting video export for project {} in path {}", project_id,
              output.string());
    reporting::send_analytics_event("project.export_video.started", {});

    // The project as it stands now, not as it stood when the command came.
    auto after = copy_project(handles.store, project_id);
    std::optional<ProjectCopy> current = co_await std::move(after);
    if (!current) co_return Err(std::string("Project not found for export video command"));
    auto starting = handles.exports.start_video_export(export_actor::StartVideoExport{
        std::move(current->project), output, current->encoder, resolution_multiplier, fps, {}});
    co_return co_await std::move(starting);
}

Task<Status> run_export_recordings_request(std::string project_id, ExportHandles handles,
                                           store::ExportRecordingsOptions options) {
    Result<fs::path> videos = user_videos_directory();
    if (!videos.ok()) co_return Err(std::move(videos).error());
    auto asking = handles.dialog.show_pick_folder_dialog(std::string("Export Recordings"), *videos);
    Result<dialog_actor::OptionalPath> chosen = co_await std::move(asking);
    if (!chosen.ok()) co_return Err(std::move(chosen).error());
    if (!*chosen) co_return Status{};
    const fs::path output = **chosen;
    log::info(kLogTarget, "Starting recordings export for project {} in path {} with options {}",
              project_id, output.string(), debug_text(options));
    reporting::send_analytics_event("project.export_recordings.started", {});
    auto reading = copy_project(handles.store, project_id);
    std::optional<ProjectCopy> current = co_await std::move(reading);
    if (!current) co_return Err(std::string("Project not found for export recordings command"));
    auto starting = handles.exports.start_recordings_export(export_actor::StartRecordingsExport{
        std::move(current->project), output, options, current->encoder, {}});
    co_return co_await std::move(starting);
}

Task<Status> run_export_timeline_request(std::string project_id, ExportHandles handles,
                                         store::ExportTimelineOptions options) {
    Result<fs::path> videos = user_videos_directory();
    if (!videos.ok()) co_return Err(std::move(videos).error());
    auto asking = handles.dialog.show_pick_folder_dialog(std::string("Export Timeline"), *videos);
    Result<dialog_actor::OptionalPath> chosen = co_await std::move(asking);
    if (!chosen.ok()) co_return Err(std::move(chosen).error());
    if (!*chosen) co_return Status{};
    const fs::path output = **chosen;
    // The options go to the log line only: the timeline export takes none.
    log::info(kLogTarget, "Starting timeline export for project {} in path {} with options {}",
              project_id, output.string(), debug_text(options));
    reporting::send_analytics_event("project.export_timeline.started", {});
    auto reading = copy_project(handles.store, project_id);
    std::optional<ProjectCopy> current = co_await std::move(reading);
    if (!current) co_return Err(std::string("Project not found for export timeline command"));
    auto starting = handles.exports.start_timeline_export(
        export_actor::StartTimelineExport{std::move(current->project), output, {}});
    co_return co_await std::move(starting);
}

Task<Status> run_dev_render_timeline_export_request(std::string project_id, ExportHandles handles) {
    auto asking = handles.dialog.show_save_file_dialog(
        {}, std::nullopt, std::string("Export Dev Render Timeline"), std::nullopt);
    Result<dialog_actor::OptionalPath> chosen = co_await std::move(asking);
    if (!chosen.ok()) co_return Err(std::move(chosen).error());
    if (!*chosen) {
        log::warn(kLogTarget, "No output path in dev export render timeline command");
        co_return Status{};
    }
    const fs::path output = **chosen;
    log::info(kLogTarget, "Starting dev render timeline export for project {} in path {}",
              project_id, output.string());
    auto reading = copy_project(handles.store, project_id);
    std::optional<ProjectCopy> current = co_await std::move(reading);
    if (!current) {
        co_return Err(std::string("Project not found for dev render timeline export command"));
    }
    auto starting = handles.exports.start_dev_render_timeline_export(
        export_actor::StartDevRenderTimelineExport{std::move(current->project), output, {}});
    co_return co_await std::move(starting);
}

}  // namespace velmora::command_actor
