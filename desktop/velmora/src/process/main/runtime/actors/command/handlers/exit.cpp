// Exit, the recent-projects refresh and the scene merge request.

#include "process/main/runtime/actors/command/handlers/handlers.hpp"
#include "process/main/runtime/actors/command/tasks/command.hpp"
#include "velmora/log/log.hpp"

namespace velmora::command_actor {

Task<Status> handle_exit_request(project_actor::ProjectActorHandle project,
                                 window_actor::WindowActorHandle window) {
    // Every open project is tried, so that one failed close never keeps the later projects
    // from being saved; the first failure is logged here, the others by the project side.
    auto closing = project.close_all_projects_via_actor();
    Status closed = co_await std::move(closing);
    if (!closed.ok())
        log::error(kLogTarget, "Failed to close all projects: {}", closed.error().message());
    auto exiting = window.exit_event_loop();
    co_return co_await std::move(exiting);
}

Task<Status> handle_recent_projects_refresh_request(project_actor::ProjectActorHandle project) {
    auto posting = project.post_project_actor_request();
    co_return co_await std::move(posting);
}

Task<Status> handle_project_scene_merge_with_previous_request(
    std::optional<store::Scope> scope, std::optional<std::uint32_t> interaction,
    CommandSender commands) {
    return send_command(std::move(commands),
                        make_command(store::CommandKind::make_project_scene_merge_with_previous({}),
                                     std::move(scope), interaction));
}

}  // namespace velmora::command_actor
