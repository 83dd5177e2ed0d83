// The reducers of the app's children: onboarding activity, the recent-projects list and one
// notification.

#include "lazy_patch.hpp"
#include "velmora/log/log.hpp"
#include "velmora/reducer/reducers.hpp"
#include "velmora/store/lookup.hpp"
#include "velmora/store/ordering.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;
using LazyNotificationPatch = LazyPatch<NotificationPatchBuilder, Notification, NotificationScope>;
using LazyRecentProjectsPatch =
    LazyPatch<RecentProjectsPatchBuilder, RecentProjects, RecentProjectsScope>;
using LazyActivityPatch = LazyPatch<ActivityPatchBuilder, Activity, ActivityScope>;

namespace {

// The kinds of a project's sources in slot order, with the affinities each prefers, so that a
// new project can start with the same sources.
void latest_project_sources_configs(const Root& root, std::string_view project_id,
                                    LazyActivityPatch& b) {
    const Project* project = find_project(root, project_id);
    if (!project) {
        log::error("velmora_store::store::app::activity",
                   "Project not found in root for latest project sources configs update");
        return;
    }
    std::vector<LatestProjectSourceConfig> configs;
    for (const ProjectSource* source : sorted_project_sources(*project)) {
        configs.push_back({source->kind, source->preferred_source_affinities});
    }
    b->patch_set_latest_project_sources_configs(std::move(configs));
}

}  // namespace

void reduce_activity_command(const Activity& activity, const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    LazyActivityPatch b(activity, ActivityScope{});
    switch (kind.kind()) {
        case Kind::AppWizardDialogGetStartedClicked:
            b->patch_set_has_clicked_get_started(true);
            break;
        case Kind::AppWizardDialogScreenSkip:
            b->patch_set_has_skipped_screen_recording_permissions(true);
            break;
        case Kind::AppWizardDialogCameraSkip:
            b->patch_set_has_skipped_camera_permissions(true);
            break;
        case Kind::AppWizardDialogMicrophoneSkip:
            b->patch_set_has_skipped_microphone_permissions(true);
            break;
        case Kind::AppWizardDialogAccessibilitySkip:
            b->patch_set_has_skipped_accessibility_permissions(true);
            break;
        case Kind::AppWizardDialogSkipsReset:
            b->patch_set_has_skipped_screen_recording_permissions(false);
            b->patch_set_has_skipped_camera_permissions(false);
            b->patch_set_has_skipped_microphone_permissions(false);
            b->patch_set_has_skipped_accessibility_permissions(false);
            break;
        case Kind::AppActivityLatestBackgroundKindUpdate: {
            const BackgroundKind& background =
                kind.as_app_activity_latest_background_kind_update().background_kind;
            b->patch_set_latest_background_kind(background);
            if (background.is_gradient()) {
                b->patch_set_latest_gradient_background_kind(background);
            } else {
                b->patch_set_latest_solid_background_kind(background);
            }
            break;
        }
        case Kind::AppActivityLatestProjectSourcesConfigsUpdate:
            latest_project_sources_configs(
                r.root,
                kind.as_app_activity_latest_project_sources_configs_update().latest_project_id, b);
            break;
        default:
            break;
    }
    b.commit(&ActivityPatchBuilder::commit_activity_patch, r.patches);
}

void reduce_recent_projects_command(const RecentProjects& recent, const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    LazyRecentProjectsPatch b(recent, RecentProjectsScope{});
    switch (kind.kind()) {
        case Kind::RecentProjectsUpdate: {
            const auto& update = kind.as_recent_projects_update();
            b->patch_set_status(update.status);
            b->patch_set_projects(update.projects);
            break;
        }
        case Kind::RecentProjectsStatusUpdate:
            b->patch_set_status(kind.as_recent_projects_status_update().status);
            break;
        case Kind::RecentProjectsProjectsUpdate:
            b->patch_set_projects(kind.as_recent_projects_projects_update().projects);
            break;
        default:
            break;
    }
    b.commit(&RecentProjectsPatchBuilder::commit_recent_projects_patch, r.patches);
}

void reduce_notification_command(const Notification& notification, std::string_view notification_id,
                                 const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    LazyNotificationPatch b(notification, NotificationScope{std::string(notification_id)});
    if (kind.is_notification_update()) {
        // A given value wins over its clear flag.
        const NotificationUpdate& u = kind.as_notification_update().update;
        if (u.title) b->patch_set_title(*u.title);
        if (u.description) {
            b->patch_set_description(u.description);
        } else if (u.clear_description.value_or(false)) {
            b->patch_set_description(std::nullopt);
        }
        if (u.kind) b->patch_set_kind(*u.kind);
        if (u.progress) {
            b->patch_set_progress(u.progress);
        } else if (u.clear_progress.value_or(false)) {
            b->patch_set_progress(std::nullopt);
        }
        if (u.foreground) b->patch_set_foreground(u.foreground);
        if (u.closeable) b->patch_set_closeable(u.closeable);
        if (u.closed) b->patch_set_closed(*u.closed);
        if (u.actions) b->patch_set_actions(*u.actions);
    } else if (kind.is_notification_close()) {
        b->patch_set_closed(true);
    }
    b.commit(&NotificationPatchBuilder::commit_notification_patch, r.patches);
}

}  // namespace velmora::reducer
