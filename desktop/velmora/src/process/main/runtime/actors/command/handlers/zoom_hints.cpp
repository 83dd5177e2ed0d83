// Screen zoom hints: the project's screen lane as it is at the request, its cursor recordings
// read again on the blocking pool, and the suggested zooms sent back as one apply-hints command.

#include "process/main/runtime/actors/command/handlers/handlers.hpp"
#include "process/main/runtime/actors/command/tasks/command.hpp"
#include "process/main/runtime/heuristics/screen_zoom.hpp"
#include "velmora/log/log.hpp"

namespace velmora::command_actor {

Task<Status> handle_project_timeline_screen_zoom_hints_request(
    std::string project_id, std::optional<store::TimelineRange> range,
    std::optional<std::uint32_t> interaction, store::StoreView store, CommandSender commands) {
    // Only what the hints need is taken while the store is read (the resolved screen lane and
    // the cursor recordings' paths): no copy of the project, and no lock held while the files
    // are analysed.
    auto planning = store::read_store(
        store,
        [&project_id,
         &range](const store::Store& s) -> std::optional<Result<main_runtime::ScreenZoomPlan>> {
            auto it = s.root.projects.find(project_id);
            if (it == s.root.projects.end()) return std::nullopt;
            return main_runtime::plan_screen_zoom_hints(it->second, range);
        });
    std::optional<Result<main_runtime::ScreenZoomPlan>> plan = co_await std::move(planning);
    if (!plan) {
        log::error(kLogTarget, "Project not found for screen zoom hints command, aborting: {}",
                   project_id);
        co_return Status{};
    }
    if (!plan->ok()) co_return Err(std::move(*plan).error());
    auto generating = main_runtime::generate_screen_zoom_hints(std::move(*plan).value());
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
