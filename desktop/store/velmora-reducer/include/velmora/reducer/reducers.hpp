#pragma once
// The reducers behind `reduce_command`, one per node of the tree, and the dispatches that
// route a command from the root down the ids of its scope. Each reducer reads its node, the
// root and the command and appends zero or more patches, at most one per node; a removal from
// an id-keyed map is recorded only for an id the node holds, and a set counts as a change even
// when it sets the value the node already has.
//
// Run order for one command: the root reducer, then the areas (app with activity, recent
// projects and notification; recorder; capture; teleprompter or player; settings; windows;
// feedback reporting), then by scope either the project loading session or the project with
// its background, playback, scene (and take), media and project-source reducers.

#include <string_view>

#include "velmora/base/result.hpp"
#include "velmora/reducer/reduce.hpp"

namespace velmora::reducer {

// What every reducer of one reduction shares.
struct Reduction {
    const store::Root& root;
    const store::GenericCommand& command;
    Patches& patches;
    store::Stamps& stamps;
};

// Root-level commands (dialogs, project and loading-session registration, running tasks, disk
// statistics, account, whole settings), then the areas. Fails with "Expected a project scope"
// or "Expected a project loading session scope" when a removal lacks its scope.
Status dispatch_root_command(const Reduction& r);
// The fixed areas in their order, then the routing by scope.
Status dispatch_area_commands(const Reduction& r);

// Application node. Fails for a missing scope of `notification.delete`,
// `project_loading_session.close`, `project.close`, `project.focus`, and for focusing a project
// that is not open; otherwise ends with the app's children.
Status reduce_app_command(const store::App& app, const Reduction& r);
// Activity, recent projects, then the notification or detected source the scope names.
void dispatch_app_area_commands(const store::App& app, const Reduction& r);
void reduce_activity_command(const store::Activity& activity, const Reduction& r);
void reduce_recent_projects_command(const store::RecentProjects& recent, const Reduction& r);
void reduce_notification_command(const store::Notification& notification,
                                 std::string_view notification_id, const Reduction& r);

void reduce_recorder_command(const store::Recorder& recorder, const Reduction& r);
void reduce_capture_command(const store::Capture& capture, const Reduction& r);
void reduce_settings_command(const store::Settings& settings, const Reduction& r);
void reduce_feedback_reporting_command(const store::FeedbackReporting& feedback,
                                       const Reduction& r);
void reduce_project_loading_session_command(const store::ProjectLoadingSession& session,
                                            std::string_view session_id, const Reduction& r);

// A project addressed by the command's scope: the project's own cases, then (unless a case
// ended the command early) its children. A failing case fails the whole command.
Status reduce_project_command(const store::Project& project, std::string_view project_id,
                              const Reduction& r);
// Background, playback, then the scene, media or project source the scope names.
Status dispatch_project_area_commands(const store::Project& project, std::string_view project_id,
                                      const Reduction& r);
void reduce_project_background_command(const store::Project& project, std::string_view project_id,
                                       const Reduction& r);
void reduce_playback_command(const store::Playback& playback, std::string_view project_id,
                             const Reduction& r);
void reduce_media_command(const store::Media& media, std::string_view project_id,
                          std::string_view media_id, const Reduction& r);
void reduce_project_source_command(const store::ProjectSource& source, std::string_view project_id,
                                   std::string_view project_source_id, const Reduction& r);

// Scene name, script and takes. Fails with "No take id in scope" for a `take.delete` without
// one and with the clock's error when the wall clock reads a time before the epoch.
Status reduce_scene_command(const store::Scene& scene, std::string_view project_id,
                            std::string_view scene_id, const Reduction& r);
// The scene timeline level (no reducer), then the take the scope names.
void dispatch_scene_area_commands(const store::Scene& scene, std::string_view project_id,
                                  std::string_view scene_id, const Reduction& r);
void reduce_take_command(const store::Take& take, const store::TakeScope& scope,
                         const Reduction& r);

}  // namespace velmora::reducer
