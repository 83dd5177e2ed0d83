// Screen zoom hints: the project as it is at the request, its cursor recordings read again on
// the blocking pool, and the suggested zooms sent back as one apply-hints command.

#include "process/main/runtime/actors/command/handlers/handlers.hpp"
#include "process/main/runtime/actors/command/tasks/command.hpp"
#include "process/main/runtime/heuristics/screen_zoom.hpp"
#include "velmora/log/log.hpp"

namespace velmora::command_actor {

Task<Status> handle_project_timeline_screen_zoom_hints_request(
    std::string project_id, std::optional<store::TimelineRange> range,
    std::optional<std::uint32_t> interaction, store::StoreView store, CommandSender commands) {
    // A copy, so that no lock is held while the timeline is resolved and the files are read.
    auto cloning = store::read_store(store, [&project_id](const store::Store& s) {
        auto it = s.root.projects.find(project_id);
        return it == s.root.projects.end() ? std::optional<store::Project>()
                                           : std::optional<store::Project>(it->second);
    });
    std::optional<store::Project> project = co_await std::move(cloning);
    if (!project) {
        log::error(kLogTarget, "Project not found for screen zoom hints command, aborting: {}",
                   project_id);
        co_return Status{};
    }
    auto generating = main_runtime::generate_screen_zoom_hints(*project, std::move(range));
    Result<std::vector<store::ScreenZoomHint>> hints = co_await std::move(generating);
    if (!hints.ok()) co_return Err(std::move(hints).error());
    auto sending = send_command(
        std::move(commands),
        make_command(
            store::CommandKind::make_project_timeline_screen_zoom_apply_hints({std::move(*hints)}),
            project_scope(std::move(project_id)), interaction));
    co_return co_await std::move(sending);
}

}  // namespace velmora::command_actor
