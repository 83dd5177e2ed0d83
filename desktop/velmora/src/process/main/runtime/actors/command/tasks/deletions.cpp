// The confirmed deletions: each asks the user first and deletes only after OK.

#include "process/main/runtime/actors/command/tasks/command.hpp"
#include "process/main/runtime/actors/command/tasks/tasks.hpp"
#include "velmora/store/patch.hpp"

namespace velmora::command_actor {

using app::MessageDialogButtons;
using app::MessageDialogLevel;
using app::MessageDialogParams;
using dialog_actor::MessageDialogAnswer;
using store::CommandKind;

namespace {

MessageDialogParams warning(std::string title, std::string description, bool critical) {
    return MessageDialogParams{std::move(title), std::move(description),
                               MessageDialogButtons::OkCancel, MessageDialogLevel::Warning,
                               critical};
}

}  // namespace

MessageDialogParams scene_delete_dialog() {
    return warning("Delete scene with recordings?",
                   "This scene contains recorded tracks. If you proceed, the recordings will be "
                   "lost. Do you want to proceed?",
                   true);
}
MessageDialogParams take_delete_dialog() {
    return warning("Delete take?", "Are you sure you want to delete this take?", false);
}
Result<MessageDialogParams> contents_delete_dialog(bool delete_medias, bool delete_takes) {
    std::string subject;
    if (delete_medias && delete_takes) {
        subject = "medias and takes";
    } else if (delete_medias) {
        subject = "medias";
    } else if (delete_takes) {
        subject = "takes";
    } else {
        return Err(std::string("Invalid delete project contents command"));
    }
    return warning("Delete ALL " + subject + "?",
                   "Are you REALLY sure you want to delete all " + subject +
                       " in the project? THE ACTION IS IRREVERSIBLE.",
                   true);
}
MessageDialogParams project_delete_dialog() {
    return warning("Delete project?",
                   "Are you REALLY sure you want to delete this project? THE ACTION IS "
                   "IRREVERSIBLE.",
                   true);
}

Task<Status> run_scene_delete_request(std::string project_id, std::string scene_id,
                                      std::optional<store::Scope> scope,
                                      std::optional<std::uint32_t> interaction,
                                      store::StoreView store,
                                      dialog_actor::DialogActorHandle dialog,
                                      CommandSender commands) {
    // Only whether the scene exists and holds takes; the lock is released at once. The check
    // and the deletion are not atomic, but the deletion carries the interaction and can be undone.
    auto reading = store::read_store(store, [&](const store::Store& s) -> std::optional<bool> {
        const store::Project* project = s.root.projects.get(project_id);
        if (!project) return std::nullopt;
        const store::Scene* scene = project->scenes.get(scene_id);
        if (!scene) return std::nullopt;
        return !scene->takes.empty();
    });
    std::optional<bool> has_takes = co_await std::move(reading);
    if (!has_takes) co_return Err(std::string("Scene not found for scene delete command"));
    if (*has_takes) {
        auto asking = dialog.show_message_dialog(scene_delete_dialog());
        Result<MessageDialogAnswer> answer = co_await std::move(asking);
        if (!answer.ok()) co_return Err(std::move(answer).error());
        if (*answer != MessageDialogAnswer::Ok) {
            co_return Err(std::string("User cancelled the scene deletion"));
        }
    }
    auto sending = send_command(
        std::move(commands),
        make_command(CommandKind::make_project_scene_delete({}), std::move(scope), interaction));
    co_return co_await std::move(sending);
}

Task<Status> run_take_delete_request(std::optional<store::Scope> scope,
                                     bool close_take_preview_dialog,
                                     std::optional<std::uint32_t> interaction,
                                     dialog_actor::DialogActorHandle dialog,
                                     CommandSender commands) {
    auto asking = dialog.show_message_dialog(take_delete_dialog());
    Result<MessageDialogAnswer> answer = co_await std::move(asking);
    if (!answer.ok()) co_return Err(std::move(answer).error());
    if (*answer != MessageDialogAnswer::Ok) co_return Status{};
    std::optional<std::string> project_id;
    if (scope) {
        if (auto id = store::scope_project_id(*scope)) project_id = std::string(*id);
    }
    auto deleting = send_command(
        commands, make_command(CommandKind::make_take_delete({}), std::move(scope), interaction));
    Status deleted = co_await std::move(deleting);
    if (!deleted.ok()) co_return deleted;
    if (!close_take_preview_dialog || !project_id) co_return Status{};
    auto closing = send_command(
        std::move(commands), make_command(CommandKind::make_project_take_preview_dialog_close({}),
                                          project_scope(std::move(*project_id))));
    co_return co_await std::move(closing);
}

Task<Status> run_project_contents_delete_request(std::string project_id, bool delete_medias,
                                                 bool delete_takes,
                                                 dialog_actor::DialogActorHandle dialog,
                                                 project_actor::ProjectActorHandle project,
                                                 CommandSender commands) {
    Result<MessageDialogParams> params = contents_delete_dialog(delete_medias, delete_takes);
    if (!params.ok()) co_return Err(std::move(params).error());
    auto asking = dialog.show_message_dialog(std::move(*params));
    Result<MessageDialogAnswer> answer = co_await std::move(asking);
    if (!answer.ok()) co_return Err(std::move(answer).error());
    if (*answer != MessageDialogAnswer::Ok) co_return Status{};
    // The files first, the store second: the records go only once the files are gone.
    if (delete_medias) {
        auto removing = project.delete_project_medias_via_actor(project_id);
        Status removed = co_await std::move(removing);
        if (!removed.ok()) co_return removed;
    }
    auto sending = send_command(
        std::move(commands),
        make_command(CommandKind::make_project_contents_delete({delete_medias, delete_takes}),
                     project_scope(std::move(project_id))));
    co_return co_await std::move(sending);
}

Task<Status> run_project_delete_request(std::optional<std::string> project_id,
                                        std::optional<std::string> project_path,
                                        dialog_actor::DialogActorHandle dialog,
                                        project_actor::ProjectActorHandle project) {
    auto asking = dialog.show_message_dialog(project_delete_dialog());
    Result<MessageDialogAnswer> answer = co_await std::move(asking);
    if (!answer.ok()) co_return Err(std::move(answer).error());
    if (*answer != MessageDialogAnswer::Ok) co_return Status{};
    std::optional<std::filesystem::path> path;
    if (project_path) path = std::filesystem::path(*project_path);
    auto deleting = project.delete_project_via_actor(std::move(project_id), std::move(path));
    Status deleted = co_await std::move(deleting);
    if (!deleted.ok()) co_return deleted;
    auto refreshing = project.post_project_actor_request();
    co_return co_await std::move(refreshing);
}

}  // namespace velmora::command_actor
