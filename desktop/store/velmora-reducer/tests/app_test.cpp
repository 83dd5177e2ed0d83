// The application reducer and its children: activity, recent projects, notifications.

#include "fixture.hpp"
#include "velmora/log/capture.hpp"

namespace velmora::reducer::testing {
namespace {

std::string app_patch(std::string_view fields) {
    return std::string(R"([{"kind":{"__patch_kind":"App",)") + std::string(fields) +
           R"(},"scope":{"kind":"App"}}])";
}

TEST(AppReducer, EachCommandWritesItsAppField) {
    struct Row {
        const char* json;
        std::string patches;
    };
    const Row rows[] = {
        {R"({"kind":{"kind":"app.active_screen.update","screen":{"kind":"Settings"}}})",
         app_patch(R"("active_screen":{"kind":"Settings"})")},
        {R"({"kind":{"kind":"app.permissions.update","update":{"loaded":true,"has_camera_permission":true,"has_microphone_permission":false,"has_accessibility_permission":false,"has_screen_capture_permission":false}}})",
         app_patch(
             R"("permissions":{"has_accessibility_permission":false,"has_camera_permission":true,"has_microphone_permission":false,"has_screen_capture_permission":false,"loaded":true})")},
        // Opening an open dialog still writes it.
        {R"({"kind":{"kind":"app.wizard_dialog.open","dialog":{}}})",
         app_patch(R"("wizard_dialog":{})")},
        {R"({"kind":{"kind":"app.wizard_dialog.close"}})", app_patch(R"("wizard_dialog":null)")},
        // Two entries of one id: the later one stays.
        {R"({"kind":{"kind":"app.framebuffer.metadata.update","metadatas":[{"id":"f","width":1.0,"height":1.0},{"id":"f","width":2.0,"height":3.0}]}})",
         app_patch(R"("framebuffers_minsert":{"f":{"height":3.0,"id":"f","width":2.0}})")},
        {R"({"kind":{"kind":"app.audio_output_devices.update","devices":[{"id":"d","name":"D","is_default":true}]}})",
         app_patch(R"("audio_output_devices":[{"id":"d","is_default":true,"name":"D"}])")},
        // Advices without a project-bearing scope belong to the app.
        {R"({"kind":{"kind":"advice.create","advice":{"id":"x","message":null,"element_tour_id":null}}})",
         app_patch(R"("advices_minsert":{"x":{"element_tour_id":null,"id":"x","message":null}})")},
        {R"({"kind":{"kind":"advice.close","id":"x"},"scope":{"kind":"App"}})", "[]"},
        {R"({"kind":{"kind":"notification.delete"},"scope":{"kind":"Notification","notification_id":"n"}})",
         app_patch(R"("notifications_mremove":["n"])")},
        {R"({"kind":{"kind":"notification.delete"},"scope":{"kind":"Notification","notification_id":"x"}})",
         "[]"},
        {R"({"kind":{"kind":"project.focus"},"scope":{"kind":"Project","project_id":"q"}})",
         app_patch(R"("active_screen":{"id":"q","kind":"Project"})")},
        // The screen shows project "p", not this session.
        {R"({"kind":{"kind":"project_loading_session.close"},"scope":{"kind":"ProjectLoadingSession","project_loading_session_id":"x"}})",
         "[]"},
        // Closing a project that is not on screen leaves the screen.
        {R"({"kind":{"kind":"project.close"},"scope":{"kind":"Project","project_id":"q"}})",
         R"([{"kind":{"__patch_kind":"Root","projects_mremove":["q"]},"scope":{"kind":"Root"}}])"},
    };
    const Root root = small_root();
    for (const Row& row : rows) EXPECT_EQ(reduce_text(root, row.json), row.patches) << row.json;
}

TEST(AppReducer, ClosingTheProjectOnScreenMovesToAnotherOrToNewProject) {
    Root root = small_root();
    const char* close_p =
        R"({"kind":{"kind":"project.close"},"scope":{"kind":"Project","project_id":"p"}})";
    reduce_and_apply(root, close_p);
    ASSERT_TRUE(root.app.active_screen.is_project());
    EXPECT_EQ(root.app.active_screen.as_project().id, "q");
    reduce_and_apply(
        root, R"({"kind":{"kind":"project.close"},"scope":{"kind":"Project","project_id":"q"}})");
    EXPECT_TRUE(root.app.active_screen.is_new_project());
    EXPECT_TRUE(root.projects.empty());
}

TEST(AppReducer, LoadingSessionsMoveTheScreen) {
    Root root = small_root();
    reduce_and_apply(
        root,
        R"({"kind":{"kind":"project_loading_session.create","session":{"id":"l2","status":{"kind":"Loading","progress":null,"message":null}}}})");
    ASSERT_TRUE(root.app.active_screen.is_project_loading());
    EXPECT_EQ(root.app.active_screen.as_project_loading().session_id, "l2");
    reduce_and_apply(
        root,
        R"({"kind":{"kind":"project_loading_session.close"},"scope":{"kind":"ProjectLoadingSession","project_loading_session_id":"l2"}})");
    EXPECT_TRUE(root.app.active_screen.is_new_project());
    EXPECT_FALSE(root.project_loading_sessions.contains("l2"));
}

TEST(AppReducer, SourcesUpdateInsertsRemovesAndRefreshes) {
    const Root root = small_root();
    const std::string cam =
        R"({"id":"cam","name":"Cam","kind":{"kind":"Camera"},"status":{"kind":"Connected"},"authorized":true,"supported_configurations":[],"is_default":false})";
    auto update = [](const std::string& sources, const char* removals, const char* hard) {
        return R"({"kind":{"kind":"sources.update","sources":[)" + sources + R"(],"removals":)" +
               removals + R"(,"hard_refresh":)" + hard + "}}";
    };
    const std::string cam_insert =
        R"("sources_minsert":{"cam":{"authorized":true,"id":"cam","is_default":false,"kind":{"kind":"Camera"},"name":"Cam","status":{"kind":"Connected"},"supported_configurations":[]}})";
    // A hard refresh drops every known source the report leaves out, first.
    EXPECT_EQ(reduce_text(root, update(cam, "[]", "true")),
              app_patch(cam_insert + R"(,"sources_mremove":["src"])"));
    EXPECT_EQ(reduce_text(root, update("", "[]", "true")),
              app_patch(R"("sources_mremove":["src"])"));
    // Without one, nothing is dropped but the removals that the app holds.
    EXPECT_EQ(reduce_text(root, update("", "[]", "null")), "[]");
    EXPECT_EQ(reduce_text(root, update("", R"(["x","src"])", "false")),
              app_patch(R"("sources_mremove":["src"])"));
    EXPECT_EQ(reduce_text(root, update(cam, "[]", "false")), app_patch(cam_insert));
}

TEST(ActivityReducer, OnboardingFlagsAndLatestBackgrounds) {
    const Root root = small_root();
    auto activity = [](std::string_view fields) {
        return std::string(R"([{"kind":{"__patch_kind":"Activity",)") + std::string(fields) +
               R"(},"scope":{"kind":"Activity"}}])";
    };
    struct Row {
        const char* kind;
        std::string patches;
    };
    const Row rows[] = {
        {"app.wizard_dialog.get_started.clicked", activity(R"("has_clicked_get_started":true)")},
        {"app.wizard_dialog.screen.skip",
         activity(R"("has_skipped_screen_recording_permissions":true)")},
        {"app.wizard_dialog.camera.skip", activity(R"("has_skipped_camera_permissions":true)")},
        {"app.wizard_dialog.microphone.skip",
         activity(R"("has_skipped_microphone_permissions":true)")},
        {"app.wizard_dialog.accessibility.skip",
         activity(R"("has_skipped_accessibility_permissions":true)")},
        // Always written, though the flags are already false.
        {"app.wizard_dialog.skips.reset",
         activity(
             R"("has_skipped_accessibility_permissions":false,"has_skipped_camera_permissions":false,"has_skipped_microphone_permissions":false,"has_skipped_screen_recording_permissions":false)")},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(reduce_text(root, std::string(R"({"kind":{"kind":")") + row.kind + "\"}}"),
                  row.patches)
            << row.kind;
    }
    const char* solid = R"({"kind":"Solid","color":{"r":1,"g":2,"b":3}})";
    EXPECT_EQ(
        reduce_text(
            root,
            std::string(
                R"({"kind":{"kind":"app.activity.latest_background_kind.update","background_kind":)") +
                solid + "}}"),
        activity(
            R"("latest_background_kind":{"color":{"b":3,"g":2,"r":1},"kind":"Solid"},"latest_solid_background_kind":{"color":{"b":3,"g":2,"r":1},"kind":"Solid"})"));
}

TEST(ActivityReducer, LatestProjectSourcesFollowSlotOrderAndAMissingProjectIsLogged) {
    Root root = small_root();
    Project& p = *root.projects.get("p");
    ProjectSource mic = *p.sources.get("ps");
    mic.id = "a-mic";  // same order key as "ps": the id decides
    mic.kind = SourceKind::make_microphone({});
    mic.enabled = false;
    mic.preferred_source_affinities = {"m1"};
    p.sources.insert("a-mic", mic);

    const char* latest =
        R"({"kind":{"kind":"app.activity.latest_project_sources_configs.update","latest_project_id":"%s"}})";
    auto for_project = [&](const char* id) {
        char buf[256];
        std::snprintf(buf, sizeof buf, latest, id);
        return std::string(buf);
    };
    EXPECT_EQ(
        reduce_text(root, for_project("p")),
        R"([{"kind":{"__patch_kind":"Activity","latest_project_sources_configs":[{"preferred_source_affinities":["m1"],"project_source_kind":{"kind":"Microphone"}},{"preferred_source_affinities":[],"project_source_kind":{"kind":"Camera"}}]},"scope":{"kind":"Activity"}}])");
    EXPECT_EQ(
        reduce_text(root, for_project("q")),
        R"([{"kind":{"__patch_kind":"Activity","latest_project_sources_configs":[]},"scope":{"kind":"Activity"}}])");

    log::LogCapture capture;
    EXPECT_EQ(reduce_text(root, for_project("x")), "[]");
    EXPECT_TRUE(capture.contains(
        log::Level::Error, "Project not found in root for latest project sources configs update"));
}

TEST(RecentProjectsReducer, SetsStatusAndList) {
    const Root root = small_root();
    auto recent = [](std::string_view fields) {
        return std::string(R"([{"kind":{"__patch_kind":"RecentProjects",)") + std::string(fields) +
               R"(},"scope":{"kind":"RecentProjects"}}])";
    };
    const std::string project = R"({"id":"r","name":null,"path":"/x","last_modified_at":5.0})";
    const std::string sorted = R"({"id":"r","last_modified_at":5.0,"name":null,"path":"/x"})";
    EXPECT_EQ(
        reduce_text(
            root,
            R"({"kind":{"kind":"recent_projects.update","status":{"kind":"Loaded"},"projects":[)" +
                project + "]}}"),
        recent(R"("projects":[)" + sorted + R"(],"status":{"kind":"Loaded"})"));
    EXPECT_EQ(
        reduce_text(
            root,
            R"({"kind":{"kind":"recent_projects.status.update","status":{"kind":"Error","error":"gone"}}})"),
        recent(R"("status":{"error":"gone","kind":"Error"})"));
    EXPECT_EQ(
        reduce_text(root, R"({"kind":{"kind":"recent_projects.projects.update","projects":[]}})"),
        recent(R"("projects":[])"));
}

TEST(NotificationReducer, UpdatesFieldByFieldAndValuesBeatClearFlags) {
    const Root root = small_root();
    auto update = [](std::string_view fields) {
        return std::string(R"({"kind":{"kind":"notification.update","update":{)") +
               std::string(fields) + R"(}},"scope":{"kind":"Notification","notification_id":"n"}})";
    };
    auto patch = [](std::string_view fields) {
        return std::string(R"([{"kind":{"__patch_kind":"Notification",)") + std::string(fields) +
               R"(},"scope":{"kind":"Notification","notification_id":"n"}}])";
    };
    const std::string empty =
        R"("title":null,"description":null,"clear_description":null,"kind":null,"progress":null,"clear_progress":null,"foreground":null,"closeable":null,"closed":null,"actions":null)";
    auto with = [&](std::string_view key, std::string_view value) {
        std::string fields = empty;
        const std::string k = "\"" + std::string(key) + "\":null";
        fields.replace(fields.find(k), k.size(),
                       "\"" + std::string(key) + "\":" + std::string(value));
        return fields;
    };
    EXPECT_EQ(reduce_text(root, update(empty)), "[]");
    EXPECT_EQ(reduce_text(root, update(with("clear_description", "false"))), "[]");
    EXPECT_EQ(reduce_text(root, update(with("clear_description", "true"))),
              patch(R"("description":null)"));
    std::string both = with("description", "\"d\"");
    both = both.replace(both.find("\"clear_description\":null"), 24, "\"clear_description\":true");
    EXPECT_EQ(reduce_text(root, update(both)), patch(R"("description":"d")"));
    EXPECT_EQ(reduce_text(root, update(with("clear_progress", "true"))),
              patch(R"("progress":null)"));
    EXPECT_EQ(reduce_text(root, update(with("title", "\"t\""))), patch(R"("title":"t")"));
    EXPECT_EQ(reduce_text(root, update(with("kind", R"({"kind":"Warning"})"))),
              patch(R"("kind":{"kind":"Warning"})"));
    EXPECT_EQ(reduce_text(root, update(with("foreground", "true"))), patch(R"("foreground":true)"));
    EXPECT_EQ(reduce_text(root, update(with("closeable", "false"))), patch(R"("closeable":false)"));
    EXPECT_EQ(reduce_text(root, update(with("closed", "false"))), patch(R"("closed":false)"));
    EXPECT_EQ(reduce_text(root, update(with("actions", "[]"))), patch(R"("actions":[])"));
    EXPECT_EQ(
        reduce_text(
            root,
            R"({"kind":{"kind":"notification.close"},"scope":{"kind":"Notification","notification_id":"n"}})"),
        patch(R"("closed":true)"));
    // Without a notification scope the notification reducer never runs.
    EXPECT_EQ(reduce_text(root, R"({"kind":{"kind":"notification.close"}})"), "[]");
}

}  // namespace
}  // namespace velmora::reducer::testing
