#pragma once
// The request handlers of the main process: one detached task per request command, started by
// the pre-store (or post-store) effect handler with its own copies of what it needs. A handler
// talks to other actors through their handles and changes the store only by sending follow-up
// commands on the command channel (undo alone replays recorded patches). Its failure ends it and
// is logged once by the task frame ("Failed to dispatch command: ").

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/main/runtime/actors/command/context.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::command_actor {

using runtime::Task;

// -- Projects.
inline constexpr runtime::Duration kProjectRegistrationTimeout = std::chrono::seconds(3);

// What a project handler holds besides its request's fields.
struct ProjectRequestHandles {
    project_actor::ProjectActorHandle project;
    std::shared_ptr<store::StoreManager> store_manager;
    media_actor::MediaActorHandle media;
    CommandSender commands;
    runtime::Clock* clock = &runtime::steady_clock();
};

Task<Status> handle_project_create_request(std::optional<std::string> template_name,
                                           std::optional<store::NewProjectIntent> intent,
                                           ProjectRequestHandles handles);
Task<Status> handle_project_open_request(std::string project_path,
                                         std::optional<std::string> template_name,
                                         bool create_if_not_exist, ProjectRequestHandles handles);
Task<Status> handle_project_duplicate_request(std::optional<std::string> project_path,
                                              std::optional<std::string> project_id,
                                              ProjectRequestHandles handles);
Task<Status> handle_project_rename_request(std::optional<std::string> project_path,
                                           std::optional<std::string> project_id,
                                           std::string new_name, ProjectRequestHandles handles);
// Waits (3 s) until the store holds the project, then asks for the automatic source bindings
// to be refreshed and for the project's medias to be resolved.
Task<Status> prepare_project(project_actor::OpenedProject project, ProjectRequestHandles handles);

// -- Undo.
// The approval step of an undo: undo never waits for the user.
Task<Status> approve_undo_immediately();
Task<Status> handle_undo_request(std::string project_id,
                                 std::shared_ptr<store::StoreManager> store_manager);

// -- Exit, recent projects and scene merge.
Task<Status> handle_exit_request(project_actor::ProjectActorHandle project,
                                 window_actor::WindowActorHandle window);
Task<Status> handle_recent_projects_refresh_request(project_actor::ProjectActorHandle project);
Task<Status> handle_project_scene_merge_with_previous_request(
    std::optional<store::Scope> scope, std::optional<std::uint32_t> interaction,
    CommandSender commands);

}  // namespace velmora::command_actor
