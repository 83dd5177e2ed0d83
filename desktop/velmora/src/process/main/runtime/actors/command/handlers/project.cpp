// The project requests: create, open, duplicate and rename go through the project actor, then
// the project is prepared once the store holds it.

#include "process/main/runtime/actors/command/handlers/handlers.hpp"
#include "process/main/runtime/actors/command/tasks/command.hpp"
#include "util/wait.hpp"
#include "velmora/log/log.hpp"

namespace velmora::command_actor {

using store::CommandKind;

namespace {

store::ActiveProjectTool first_tool(store::NewProjectIntent intent) {
    return intent == store::NewProjectIntent::Structured ? store::ActiveProjectTool::Script
                                                         : store::ActiveProjectTool::Record;
}

Task<Status> prepare_opened(Result<project_actor::OpenedProject> opened,
                            ProjectRequestHandles handles) {
    if (!opened.ok()) co_return Err(std::move(opened).error());
    auto preparing = prepare_project(std::move(*opened), std::move(handles));
    co_return co_await std::move(preparing);
}

}  // namespace

Task<Status> prepare_project(project_actor::OpenedProject project, ProjectRequestHandles handles) {
    log::info(kLogTarget, "Preparing project: {}", project.id);
    log::info(kLogTarget, "Waiting for project to be registered by the store...");
    store::StoreView view = handles.store_manager->clone_store_view();
    const std::string id = project.id;
    auto registered = [view, id]() -> Task<Result<std::optional<bool>>> {
        auto reading = store::read_store(
            view, [&id](const store::Store& s) { return s.root.projects.contains(id); });
        const bool present = co_await std::move(reading);
        co_return present ? std::optional<bool>(true) : std::nullopt;
    };
    auto waiting =
        util::wait_for_condition(*handles.clock, kProjectRegistrationTimeout, registered);
    Result<bool> seen = co_await std::move(waiting);
    if (!seen.ok()) co_return Err(std::move(seen).error());
    log::info(kLogTarget, "Project registered by the store");
    auto refreshing =
        send_command(handles.commands,
                     make_command(CommandKind::make_request_sources_refresh_auto_bindings({})));
    Status refreshed = co_await std::move(refreshing);
    if (!refreshed.ok()) co_return refreshed;
    auto resolving = handles.media.resolve_project_medias(project.id);
    co_return co_await std::move(resolving);
}

Task<Status> handle_project_create_request(std::optional<std::string> template_name,
                                           std::optional<store::NewProjectIntent> intent,
                                           ProjectRequestHandles handles) {
    auto creating = handles.project.create_project_via_actor(std::move(template_name));
    Result<project_actor::OpenedProject> created = co_await std::move(creating);
    if (!created.ok()) co_return Err(std::move(created).error());
    if (intent) {
        auto selecting = send_command(
            handles.commands,
            make_command(CommandKind::make_select_active_project_tool({first_tool(*intent)}),
                         project_scope(created->id)));
        Status selected = co_await std::move(selecting);
        if (!selected.ok()) co_return selected;
    }
    auto reading = store::read_store(
        handles.store_manager->clone_store_view(),
        [](const store::Store& s) { return s.root.app.activity.latest_background_kind; });
    std::optional<store::BackgroundKind> background = co_await std::move(reading);
    if (background) {
        auto sending = send_command(
            handles.commands,
            make_command(
                CommandKind::make_project_timeline_background_main_kind_update({*background}),
                project_scope(created->id)));
        Status sent = co_await std::move(sending);
        if (!sent.ok()) co_return sent;
    }
    auto preparing = prepare_project(std::move(*created), std::move(handles));
    co_return co_await std::move(preparing);
}

Task<Status> handle_project_open_request(std::string project_path,
                                         std::optional<std::string> template_name,
                                         bool create_if_not_exist, ProjectRequestHandles handles) {
    std::optional<std::optional<std::string>> create;
    if (create_if_not_exist) create.emplace(std::move(template_name));
    auto opening = handles.project.open_project_via_actor(
        std::filesystem::path(std::move(project_path)), std::move(create));
    Result<project_actor::OpenedProject> opened = co_await std::move(opening);
    auto preparing = prepare_opened(std::move(opened), std::move(handles));
    co_return co_await std::move(preparing);
}

Task<Status> handle_project_duplicate_request(std::optional<std::string> project_path,
                                              std::optional<std::string> project_id,
                                              ProjectRequestHandles handles) {
    std::optional<std::filesystem::path> path;
    if (project_path) path.emplace(std::move(*project_path));
    auto duplicating =
        handles.project.duplicate_project_via_actor(std::move(path), std::move(project_id));
    Result<project_actor::OpenedProject> duplicated = co_await std::move(duplicating);
    auto preparing = prepare_opened(std::move(duplicated), std::move(handles));
    co_return co_await std::move(preparing);
}

Task<Status> handle_project_rename_request(std::optional<std::string> project_path,
                                           std::optional<std::string> project_id,
                                           std::string new_name, ProjectRequestHandles handles) {
    project_actor::RenameProjectParams params;
    if (project_path) params.project_path.emplace(std::move(*project_path));
    params.project_id = std::move(project_id);
    params.new_name = std::move(new_name);
    auto renaming = handles.project.rename_project_via_actor(std::move(params));
    Result<project_actor::OpenedProject> renamed = co_await std::move(renaming);
    auto preparing = prepare_opened(std::move(renamed), std::move(handles));
    co_return co_await std::move(preparing);
}

}  // namespace velmora::command_actor
