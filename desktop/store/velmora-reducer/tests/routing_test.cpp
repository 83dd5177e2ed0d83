// The order of the areas, the routing by scope and the errors that end a reduction.

#include "fixture.hpp"

namespace velmora::reducer::testing {
namespace {

Patches reduce_ok(const Root& root, std::string_view json) {
    SeededStamps stamps(1, 1000.5);
    Result<Patches> patches = reduce_command(root, command(json), stamps);
    EXPECT_TRUE(patches.ok()) << json << ": " << patches.error().message();
    return patches.ok() ? std::move(patches).value() : Patches{};
}

struct Route {
    const char* scope;    // JSON of the scope, or "" for none
    const char* command;  // JSON of the command kind
    std::vector<std::string> shape;
};

std::string envelope(const Route& row) {
    std::string json = std::string(R"({"kind":)") + row.command;
    if (*row.scope) json += std::string(R"(,"scope":)") + row.scope;
    return json + "}";
}

TEST(Routing, EachScopeReachesTheReducersOfItsPathAndMissingNodesStopIt) {
    const char* toggle = R"({"kind":"settings.show_timeline_diagnostics.toggle"})";
    const char* playback =
        R"({"kind":"playback.update","time":1.0,"duration":2.0,"status":{"kind":"Playing"}})";
    const char* scene_name = R"({"kind":"project.scene.name.update","name":"S"})";
    const char* take_name = R"({"kind":"take.name.update","name":"T"})";
    const std::vector<Route> rows = {
        // No scope, and scopes without ids: the root and the areas only.
        {"", toggle, {"Settings@Settings"}},
        {R"({"kind":"App"})", toggle, {"Settings@Settings"}},
        {"", R"({"kind":"select.active_project_tool","tool":{"kind":"Edit"}})", {}},
        {R"({"kind":"App"})", scene_name, {}},
        // A settings command passes through an open project, which does not act on it.
        {R"({"kind":"Project","project_id":"p"})", toggle, {"Settings@Settings"}},
        // Notifications and detected sources, inside the app area.
        {R"({"kind":"Notification","notification_id":"n"})",
         R"({"kind":"notification.close"})",
         {"Notification@Notification"}},
        {R"({"kind":"Notification","notification_id":"x"})",
         R"({"kind":"notification.close"})",
         {}},
        {R"({"kind":"Source","source_id":"src"})", toggle, {"Settings@Settings"}},
        {R"({"kind":"Source","source_id":"x"})", toggle, {"Settings@Settings"}},
        // Loading sessions.
        {R"({"kind":"ProjectLoadingSession","project_loading_session_id":"ls"})",
         R"({"kind":"project_loading_session.status.update","status":{"kind":"Error","error":"e"}})",
         {"ProjectLoadingSession@ProjectLoadingSession"}},
        {R"({"kind":"ProjectLoadingSession","project_loading_session_id":"x"})",
         R"({"kind":"project_loading_session.status.update","status":{"kind":"Error","error":"e"}})",
         {}},
        // Every project-bearing scope reaches the project and its playback.
        {R"({"kind":"Project","project_id":"p"})", playback, {"Playback@Playback"}},
        {R"({"kind":"ProjectTimeline","project_id":"p"})", playback, {"Playback@Playback"}},
        {R"({"kind":"ProjectBackground","project_id":"p"})", playback, {"Playback@Playback"}},
        {R"({"kind":"Playback","project_id":"p"})", playback, {"Playback@Playback"}},
        {R"({"kind":"RenderTarget","project_id":"p"})", playback, {"Playback@Playback"}},
        {R"({"kind":"Project","project_id":"P"})", playback, {}},
        {R"({"kind":"Project","project_id":"p "})", playback, {}},
        // Scenes, from every scope below one.
        {R"({"kind":"Scene","project_id":"p","scene_id":"s"})", scene_name, {"Scene@Scene"}},
        {R"({"kind":"SceneTimeline","project_id":"p","scene_id":"s"})",
         scene_name,
         {"Scene@Scene"}},
        {R"({"kind":"SceneTimelineSegment","project_id":"p","scene_id":"s","scene_timeline_segment_id":"x"})",
         scene_name,
         {"Scene@Scene"}},
        {R"({"kind":"Take","project_id":"p","scene_id":"s","take_id":"x"})",
         scene_name,
         {"Scene@Scene"}},
        {R"({"kind":"Scene","project_id":"p","scene_id":"x"})", scene_name, {}},
        {R"({"kind":"Scene","project_id":"x","scene_id":"s"})", scene_name, {}},
        {R"({"kind":"Media","project_id":"p","media_id":"m"})", scene_name, {}},
        // Takes, from take and clip scopes (a clip has no reducer of its own).
        {R"({"kind":"Take","project_id":"p","scene_id":"s","take_id":"t"})",
         take_name,
         {"Take@Take"}},
        {R"({"kind":"Clip","project_id":"p","scene_id":"s","take_id":"t","clip_id":"c"})",
         take_name,
         {"Take@Take"}},
        {R"({"kind":"Clip","project_id":"p","scene_id":"s","take_id":"t","clip_id":"x"})",
         take_name,
         {"Take@Take"}},
        {R"({"kind":"Take","project_id":"p","scene_id":"s","take_id":"x"})", take_name, {}},
        {R"({"kind":"Scene","project_id":"p","scene_id":"s"})", take_name, {}},
        // Media and project sources.
        {R"({"kind":"Media","project_id":"p","media_id":"m"})",
         R"({"kind":"media.duration.update","duration":3.0})",
         {"Media@Media"}},
        {R"({"kind":"Media","project_id":"p","media_id":"x"})",
         R"({"kind":"media.duration.update","duration":3.0})",
         {}},
        {R"({"kind":"ProjectSource","project_id":"p","project_source_id":"ps"})",
         R"({"kind":"project.source.enabled.update","enabled":false})",
         {"ProjectSource@ProjectSource"}},
        {R"({"kind":"ProjectSource","project_id":"p","project_source_id":"x"})",
         R"({"kind":"project.source.enabled.update","enabled":false})",
         {}},
    };
    const Root root = small_root();
    for (const Route& row : rows) {
        EXPECT_EQ(shape(reduce_ok(root, envelope(row))), row.shape) << envelope(row);
    }
    // Every scope without ids routes nowhere: the areas act, a project command does not.
    for (const char* kind :
         {"Root", "App", "Settings", "Windows", "Activity", "Permissions", "RecentProjects",
          "Recorder", "Teleprompter", "Capture", "Player", "FeedbackReporting", "Account"}) {
        const std::string scope = std::string(R"({"kind":")") + kind + "\"}";
        EXPECT_EQ(shape(reduce_ok(root, envelope({scope.c_str(), toggle, {}}))),
                  std::vector<std::string>{"Settings@Settings"})
            << kind;
        EXPECT_EQ(shape(reduce_ok(root, envelope({scope.c_str(), playback, {}}))),
                  std::vector<std::string>{})
            << kind;
    }
}

TEST(Routing, PatchesFollowTheOrderOfTheReducers) {
    Root root = small_root();
    // The root's removal, then the app moving off the closed project.
    EXPECT_EQ(
        shape(reduce_ok(
            root,
            R"({"kind":{"kind":"project.close"},"scope":{"kind":"Project","project_id":"p"}})")),
        (std::vector<std::string>{"Root@Root", "App@App"}));
    // Registration: the root's map, then the screen.
    EXPECT_EQ(
        shape(reduce_ok(
            root,
            R"({"kind":{"kind":"project_loading_session.create","session":{"id":"l2","status":{"kind":"Loading"}}}})")),
        (std::vector<std::string>{"Root@Root", "App@App"}));
    // The project's background comes before its playback, both after the project's own cases.
    EXPECT_EQ(
        shape(reduce_ok(
            root,
            R"({"kind":{"kind":"project.timeline.background.main_kind.update","main_kind":{"kind":"Solid","color":{"r":1,"g":2,"b":3}}},"scope":{"kind":"Project","project_id":"p"}})")),
        (std::vector<std::string>{"ProjectBackground@ProjectBackground"}));
}

TEST(Routing, ErrorsEndTheReductionWithoutPatches) {
    struct Row {
        const char* json;
        const char* error;
    };
    const Row rows[] = {
        {R"({"kind":{"kind":"project.close"},"scope":{"kind":"Scene","scene_id":"s","project_id":"p"}})",
         "Expected a project scope"},
        {R"({"kind":{"kind":"project.close"}})", "Expected a project scope"},
        {R"({"kind":{"kind":"project.focus"},"scope":{"kind":"Media","media_id":"m","project_id":"p"}})",
         "Expected a project scope"},
        {R"({"kind":{"kind":"project.focus"},"scope":{"kind":"Project","project_id":"x"}})",
         "Project not found"},
        {R"({"kind":{"kind":"project_loading_session.close"},"scope":{"kind":"App"}})",
         "Expected a project loading session scope"},
        {R"({"kind":{"kind":"notification.delete"}})",
         "NotificationDelete command must have a scope"},
        {R"({"kind":{"kind":"notification.delete"},"scope":{"kind":"App"}})",
         "NotificationDelete command must have a scope"},
        {R"({"kind":{"kind":"project.timeline.move","earliest_position":{"kind":"Absolute","project_time":0},"selection":[]},"scope":{"kind":"Project","project_id":"p"}})",
         "No selection provided for move operation"},
    };
    const Root root = small_root();
    for (const Row& row : rows)
        EXPECT_EQ(reduce_text(root, row.json), std::string("error: ") + row.error);

    // A clock before the epoch fails the script update, and the command leaves nothing.
    SeededStamps before_epoch(1, -5.0);
    EXPECT_EQ(
        reduce_text(
            root,
            R"({"kind":{"kind":"project.scene.script.update","script":{"content":[]}},"scope":{"kind":"Scene","scene_id":"s","project_id":"p"}})",
            before_epoch),
        "error: System time is before the Unix epoch");
}

TEST(Routing, RemovalsOfAbsentIdsRecordNothing) {
    const Root root = small_root();
    for (
        const char* json : {
            // A project that is not open: no root patch; the app shows another one.
            R"({"kind":{"kind":"project.close"},"scope":{"kind":"Project","project_id":"x"}})",
            R"({"kind":{"kind":"running_task.remove","id":"x"}})",
            R"({"kind":{"kind":"project_loading_session.close"},"scope":{"kind":"ProjectLoadingSession","project_loading_session_id":"x"}})",
            // Commands that no reducer acts on.
            R"({"kind":{"kind":"request.undo"},"scope":{"kind":"Project","project_id":"p"}})",
            R"({"kind":{"kind":"request.settings.teleprompter_transparency.update","teleprompter_transparency":0.5}})",
        }) {
        EXPECT_EQ(reduce_text(root, json), "[]") << json;
    }
}

}  // namespace
}  // namespace velmora::reducer::testing
