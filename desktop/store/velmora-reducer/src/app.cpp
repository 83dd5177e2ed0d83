// The application reducer: the active screen, detected sources, permissions, onboarding,
// framebuffers, application advices, notifications and audio outputs; then the app's children.

#include <unordered_set>

#include "lazy_patch.hpp"
#include "velmora/reducer/reducers.hpp"
#include "velmora/store/patch.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;
using LazyAppPatch = LazyPatch<AppPatchBuilder, App, AppScope>;

namespace {

ActiveScreen project_screen(std::string id) {
    return ActiveScreen(ActiveScreen::Project{std::move(id)});
}

// Detected sources: on a hard refresh every known source that the report leaves out goes
// first; then the reported ones, then the explicit removals.
void update_sources(const App& app, const CommandKind::SourcesUpdate& update, LazyAppPatch& b) {
    if (update.hard_refresh.value_or(false)) {
        std::unordered_set<std::string_view> reported;
        for (const SourceUpdate& source : update.sources) reported.insert(source.id);
        for (const auto& [id, source] : app.sources) {
            if (!reported.contains(id)) b->patch_remove_source(id);
        }
    }
    for (const SourceUpdate& s : update.sources) {
        b->patch_insert_source(s.id, Source{s.id, s.kind, s.name, s.status, s.authorized,
                                            s.supported_configurations, s.is_default});
    }
    for (const std::string& id : update.removals) b->patch_remove_source(id);
}

// After `project.close` of the project on screen: the first other open project in map order,
// or the new-project screen.
ActiveScreen screen_after_close(const Root& root, std::string_view closed) {
    for (const auto& [id, project] : root.projects) {
        if (id != closed) return project_screen(id);
    }
    return ActiveScreen::make_new_project({});
}

}  // namespace

Status reduce_app_command(const App& app, const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    const Scope* scope = r.command.scope ? &*r.command.scope : nullptr;
    // The advice commands of a project-bearing scope belong to that project.
    auto app_level = [scope] { return !scope || !scope_project_id(*scope); };
    LazyAppPatch b(app, AppScope{});
    switch (kind.kind()) {
        case Kind::AppActiveScreenUpdate:
            b->patch_set_active_screen(kind.as_app_active_screen_update().screen);
            break;
        case Kind::AppPermissionsUpdate:
            b->patch_set_permissions(kind.as_app_permissions_update().update);
            break;
        case Kind::AppActivityUpdate:
            b->patch_set_activity(kind.as_app_activity_update().update);
            break;
        case Kind::AppWizardDialogOpen:
            b->patch_set_wizard_dialog(WizardDialog{});
            break;
        case Kind::AppWizardDialogClose:
            b->patch_set_wizard_dialog(std::nullopt);
            break;
        case Kind::AppFramebufferMetadataUpdate:
            for (const FramebufferMetadata& m :
                 kind.as_app_framebuffer_metadata_update().metadatas) {
                b->patch_insert_framebuffer_metadata(m.id, m);
            }
            break;
        case Kind::AdviceCreate:
            if (app_level()) {
                const Advice& advice = kind.as_advice_create().advice;
                b->patch_insert_advice(advice.id, advice);
            }
            break;
        case Kind::AdviceClose:
            if (app_level()) b->patch_remove_advice(kind.as_advice_close().id);
            break;
        case Kind::NotificationCreate: {
            const Notification& notification = kind.as_notification_create().notification;
            b->patch_insert_notification(notification.id, notification);
            break;
        }
        case Kind::NotificationDelete:
            if (!scope || !scope->is_notification()) {
                return Err("NotificationDelete command must have a scope");
            }
            b->patch_remove_notification(scope->as_notification().notification_id);
            break;
        case Kind::SourcesUpdate:
            update_sources(app, kind.as_sources_update(), b);
            break;
        case Kind::ProjectLoadingSessionCreate:
            b->patch_set_active_screen(ActiveScreen(
                ActiveScreen::ProjectLoading{kind.as_project_loading_session_create().session.id}));
            break;
        case Kind::ProjectLoadingSessionClose: {
            if (!scope || !scope->is_project_loading_session()) {
                return Err("Expected a project loading session scope");
            }
            const std::string& id = scope->as_project_loading_session().project_loading_session_id;
            if (app.active_screen.is_project_loading() &&
                app.active_screen.as_project_loading().session_id == id) {
                b->patch_set_active_screen(ActiveScreen::make_new_project({}));
            }
            break;
        }
        case Kind::ProjectClose: {
            if (!scope || !scope->is_project()) return Err("Expected a project scope");
            const std::string& id = scope->as_project().project_id;
            if (app.active_screen.is_project() && app.active_screen.as_project().id == id) {
                b->patch_set_active_screen(screen_after_close(r.root, id));
            }
            break;
        }
        case Kind::ProjectFocus: {
            if (!scope || !scope->is_project()) return Err("Expected a project scope");
            const std::string& id = scope->as_project().project_id;
            if (!r.root.projects.contains(id)) return Err("Project not found");
            b->patch_set_active_screen(project_screen(id));
            break;
        }
        case Kind::ProjectCreate:
            b->patch_set_active_screen(project_screen(kind.as_project_create().project.id));
            break;
        case Kind::AppAudioOutputDevicesUpdate:
            b->patch_set_audio_output_devices(kind.as_app_audio_output_devices_update().devices);
            break;
        default:
            break;
    }
    b.commit(&AppPatchBuilder::commit_app_patch, r.patches);
    dispatch_app_area_commands(app, r);
    return ok();
}

void dispatch_app_area_commands(const App& app, const Reduction& r) {
    reduce_activity_command(app.activity, r);
    reduce_recent_projects_command(app.recent_projects, r);
    if (!r.command.scope) return;
    const Scope& scope = *r.command.scope;
    if (scope.is_notification()) {
        const std::string& id = scope.as_notification().notification_id;
        if (const Notification* notification = app.notifications.get(id)) {
            reduce_notification_command(*notification, id, r);
        }
    }
    // A detected source named by a source scope has no reducer of its own: nothing acts on it.
}

}  // namespace velmora::reducer
