// The entry of reduction, the root reducer and the fixed order of the areas.

#include "velmora/reducer/reduce.hpp"

#include "lazy_patch.hpp"
#include "velmora/reducer/reducers.hpp"
#include "velmora/store/lookup.hpp"
#include "velmora/store/patch.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;
using LazyRootPatch = LazyPatch<RootPatchBuilder, Root, RootScope>;

Result<Patches> reduce_command(const Root& root, const GenericCommand& command, Stamps& stamps) {
    Patches patches;
    const Reduction r{root, command, patches, stamps};
    // On failure the local list goes away with every patch collected so far.
    TRY(dispatch_root_command(r));
    return patches;
}

namespace {

Error expected_project_scope() {
    return Error("Expected a project scope");
}
Error expected_session_scope() {
    return Error("Expected a project loading session scope");
}

const Scope* scope_of(const Reduction& r) {
    return r.command.scope ? &*r.command.scope : nullptr;
}

}  // namespace

Status dispatch_root_command(const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    const Scope* scope = scope_of(r);
    LazyRootPatch b(r.root, RootScope{});
    switch (kind.kind()) {
        case Kind::LogsDialogOpen:
            b->patch_set_logs_dialog(LogsDialog{kind.as_logs_dialog_open().session_id});
            break;
        case Kind::LogsDialogClose:
            b->patch_set_logs_dialog(std::nullopt);
            break;
        case Kind::ProjectLoadingSessionCreate: {
            const ProjectLoadingSession& session = kind.as_project_loading_session_create().session;
            b->patch_insert_project_loading_session(session.id, session);
            break;
        }
        case Kind::ProjectLoadingSessionClose:
            if (!scope || !scope->is_project_loading_session()) return expected_session_scope();
            b->patch_remove_project_loading_session(
                scope->as_project_loading_session().project_loading_session_id);
            break;
        case Kind::ProjectCreate: {
            const Project& project = kind.as_project_create().project;
            b->patch_insert_project(project.id, project);
            break;
        }
        case Kind::ProjectClose:
            if (!scope || !scope->is_project()) return expected_project_scope();
            b->patch_remove_project(scope->as_project().project_id);
            break;
        case Kind::RunningTaskCreate: {
            const RunningTask& task = kind.as_running_task_create().task;
            b->patch_insert_running_task(task.id, task);
            break;
        }
        case Kind::RunningTaskRemove:
            b->patch_remove_running_task(kind.as_running_task_remove().id);
            break;
        case Kind::ChangelogDialogUpdate:
            b->patch_set_changelog_dialog(kind.as_changelog_dialog_update().dialog);
            break;
        case Kind::ChangelogDialogClose:
            b->patch_set_changelog_dialog(std::nullopt);
            break;
        case Kind::DiskStatsUpdate:
            b->patch_set_disk_stats(kind.as_disk_stats_update().disk_stats);
            break;
        case Kind::AccountUpdate:
            b->patch_set_account(kind.as_account_update().account);
            break;
        case Kind::RenameProjectDialogOpen:
            b->patch_set_rename_project_dialog(kind.as_rename_project_dialog_open().dialog);
            break;
        case Kind::RenameProjectDialogClose:
            b->patch_set_rename_project_dialog(std::nullopt);
            break;
        case Kind::SettingsUpdate:
            b->patch_set_settings(kind.as_settings_update().settings);
            break;
        default:
            break;
    }
    b.commit(&RootPatchBuilder::commit_root_patch, r.patches);
    return dispatch_area_commands(r);
}

namespace {

// The single-field patches of the teleprompter, player and windows nodes: always appended.
void push_teleprompter_patch(const Reduction& r) {
    TeleprompterPatch p;
    p.font_size = r.command.kind.as_teleprompter_font_size_update().font_size;
    r.patches.push_back(GenericPatch{PatchKind::make_teleprompter(std::move(p)),
                                     Scope::make_teleprompter(TeleprompterScope{})});
}

void push_player_patch(const Reduction& r) {
    const auto& update = r.command.kind.as_player_update();
    PlayerPatch p;  // the player's session stays as it is
    p.time = update.time;
    p.duration = update.duration;
    p.status = update.status;
    r.patches.push_back(
        GenericPatch{PatchKind::make_player(std::move(p)), Scope::make_player(PlayerScope{})});
}

void push_windows_patch(const Reduction& r) {
    WindowsPatch p;
    p.teleprompter_window = r.command.kind.as_windows_teleprompter_window_update().window;
    r.patches.push_back(
        GenericPatch{PatchKind::make_windows(std::move(p)), Scope::make_windows(WindowsScope{})});
}

// The last step: the reducers of the project or loading session that the scope names. A scope
// naming a node that is not there is no error; nothing below it runs.
Status route_by_scope(const Reduction& r) {
    const Scope* scope = scope_of(r);
    if (!scope) return ok();
    if (scope->is_project_loading_session()) {
        const std::string& id = scope->as_project_loading_session().project_loading_session_id;
        if (const ProjectLoadingSession* session = r.root.project_loading_sessions.get(id)) {
            reduce_project_loading_session_command(*session, id, r);
        }
        return ok();
    }
    if (const std::optional<std::string_view> project_id = scope_project_id(*scope)) {
        if (const Project* project = find_project(r.root, *project_id)) {
            return reduce_project_command(*project, *project_id, r);
        }
    }
    return ok();
}

}  // namespace

Status dispatch_area_commands(const Reduction& r) {
    const Root& root = r.root;
    TRY(reduce_app_command(root.app, r));
    reduce_recorder_command(root.recorder, r);
    reduce_capture_command(root.capture, r);
    switch (r.command.kind.kind()) {
        case Kind::TeleprompterFontSizeUpdate:
            push_teleprompter_patch(r);
            reduce_settings_command(root.settings, r);
            break;
        case Kind::PlayerUpdate:
            push_player_patch(r);
            reduce_settings_command(root.settings, r);
            break;
        case Kind::WindowsTeleprompterWindowUpdate:
            reduce_settings_command(root.settings, r);
            push_windows_patch(r);
            break;
        default:
            reduce_settings_command(root.settings, r);
            break;
    }
    reduce_feedback_reporting_command(root.feedback_reporting, r);
    return route_by_scope(r);
}

}  // namespace velmora::reducer
