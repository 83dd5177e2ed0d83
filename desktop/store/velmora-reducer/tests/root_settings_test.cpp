// Root-level, recorder, teleprompter, player, windows, loading-session and settings commands.

#include "fixture.hpp"

namespace velmora::reducer::testing {
namespace {

struct Row {
    std::string command;  // the JSON of the command kind; no scope unless `scope` is given
    std::string patches;
    std::string scope = "";
};

void check_rows(const Root& root, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        std::string json = R"({"kind":)" + row.command;
        if (!row.scope.empty()) json += R"(,"scope":)" + row.scope;
        json += "}";
        EXPECT_EQ(reduce_text(root, json), row.patches) << json;
    }
}

std::string at(std::string_view node, std::string_view fields) {
    return std::string(R"([{"kind":{"__patch_kind":")") + std::string(node) + "\"," +
           std::string(fields) + R"(},"scope":{"kind":")" + std::string(node) + R"("}}])";
}

TEST(RootReducer, EachRootLevelCommandSetsItsField) {
    const std::vector<Row> rows = {
        {R"({"kind":"logs_dialog.open","session_id":"42"})",
         at("Root", R"("logs_dialog":{"session_id":"42"})")},
        {R"({"kind":"logs_dialog.open","session_id":null})",
         at("Root", R"("logs_dialog":{"session_id":null})")},
        // A close sets the dialog to nothing, which a patch without the field would not.
        {R"({"kind":"logs_dialog.close"})", at("Root", R"("logs_dialog":null)")},
        {R"({"kind":"running_task.create","task":{"id":"t2","task_kind":"export"}})",
         at("Root", R"("running_tasks_minsert":{"t2":{"id":"t2","task_kind":"export"}})")},
        {R"({"kind":"running_task.remove","id":"rt"})",
         at("Root", R"("running_tasks_mremove":["rt"])")},
        {R"({"kind":"changelog_dialog.update","dialog":{"since_version":null}})",
         at("Root", R"("changelog_dialog":{"since_version":null})")},
        {R"({"kind":"changelog_dialog.close"})", at("Root", R"("changelog_dialog":null)")},
        {R"({"kind":"disk_stats.update","disk_stats":{"main_volume_total_space_gigabytes":100.0,"main_volume_free_space_gigabytes":10.0,"recommended_amount_to_free_gigabytes":20.0}})",
         at("Root",
            R"("disk_stats":{"main_volume_free_space_gigabytes":10.0,"main_volume_total_space_gigabytes":100.0,"recommended_amount_to_free_gigabytes":20.0})")},
        {R"({"kind":"account.update","account":{"status":{"kind":"LoggedIn"},"account_id":"u","email":null,"picture_url":null}})",
         at("Root",
            R"("account":{"account_id":"u","email":null,"picture_url":null,"status":{"kind":"LoggedIn"}})")},
        {R"({"kind":"rename_project_dialog.open","dialog":{"old_name":"Old","project_id":"p","project_path":null}})",
         at("Root",
            R"("rename_project_dialog":{"old_name":"Old","project_id":"p","project_path":null})")},
        {R"({"kind":"rename_project_dialog.close"})",
         at("Root", R"("rename_project_dialog":null)")},
        // The session on screen is not "ls", so only the root changes.
        {R"({"kind":"project_loading_session.close"})",
         at("Root", R"("project_loading_sessions_mremove":["ls"])"),
         R"({"kind":"ProjectLoadingSession","project_loading_session_id":"ls"})"},
        {R"({"kind":"project_loading_session.status.update","status":{"kind":"Loading","progress":0.5,"message":null}})",
         R"([{"kind":{"__patch_kind":"ProjectLoadingSession","status":{"kind":"Loading","message":null,"progress":0.5}},"scope":{"kind":"ProjectLoadingSession","project_loading_session_id":"ls"}}])",
         R"({"kind":"ProjectLoadingSession","project_loading_session_id":"ls"})"},
    };
    check_rows(small_root(), rows);
}

TEST(RootReducer, RegistrationsInsertWithoutLookingAndSettingsReplaceTheWholeNode) {
    const Root root = small_root();
    // Creating a project that is already open inserts it again (and shows it).
    Project again = root.projects.begin()->second;
    again.name = "again";
    GenericCommand create{CommandKind::make_project_create({again}), std::nullopt, {}, {}, {}};
    SeededStamps stamps(1, 0);
    Result<Patches> created = reduce_command(root, create, stamps);
    ASSERT_TRUE(created.ok());
    ASSERT_EQ(shape(*created), (std::vector<std::string>{"Root@Root", "App@App"}));
    EXPECT_EQ((*created)[0].kind.as_root().projects_minsert.get("p")->name, "again");

    Settings settings = root.settings;
    settings.loaded = true;
    GenericCommand update{CommandKind::make_settings_update({settings}), std::nullopt, {}, {}, {}};
    Result<Patches> updated = reduce_command(root, update, stamps);
    ASSERT_TRUE(updated.ok());
    ASSERT_EQ(shape(*updated), (std::vector<std::string>{"Root@Root"}));
    EXPECT_EQ((*updated)[0].kind.as_root().settings, settings);
}

TEST(AreaReducers, RecorderTeleprompterPlayerAndWindowsSetTheirFields) {
    const std::vector<Row> rows = {
        {R"({"kind":"recorder.countdown.update","countdown":3})",
         at("Recorder", R"("countdown":3)")},
        {R"({"kind":"recorder.countdown.update","countdown":null})",
         at("Recorder", R"("countdown":null)")},
        {R"({"kind":"recorder.main_preview_source.update","source":"cam"})",
         at("Recorder", R"("main_preview_source":"cam")")},
        {R"({"kind":"recorder.active_target.update","target":{"project_id":"p","scene_id":"s","sources":["ps"]}})",
         at("Recorder", R"("active_target":{"project_id":"p","scene_id":"s","sources":["ps"]})")},
        {R"({"kind":"recorder.active_take.update","take":null})",
         at("Recorder", R"("active_take":null)")},
        {R"({"kind":"recorder.status.update","status":{"kind":"Recording","time":1.5}})",
         at("Recorder", R"("status":{"kind":"Recording","time":1.5})")},
        {R"({"kind":"teleprompter.font_size.update","font_size":20.0})",
         at("Teleprompter", R"("font_size":20.0)")},
        // The player's session stays.
        {R"({"kind":"player.update","time":1.0,"duration":2.0,"status":{"kind":"Playing"}})",
         at("Player", R"("duration":2.0,"status":{"kind":"Playing"},"time":1.0)")},
        {R"({"kind":"windows.teleprompter_window.update","window":{"id":3,"visible":true}})",
         at("Windows", R"("teleprompter_window":{"id":3,"visible":true})")},
        {R"({"kind":"windows.teleprompter_window.update","window":null})",
         at("Windows", R"("teleprompter_window":null)")},
    };
    check_rows(small_root(), rows);
}

TEST(SettingsReducer, EachUpdateSetsItsSettingEvenWhenEqual) {
    const std::vector<Row> rows = {
        {R"({"kind":"settings.use_source_timestamps_synchronization.update","use_source_timestamps_synchronization":true})",
         at("Settings", R"("use_source_timestamps_synchronization":true)")},
        {R"({"kind":"settings.playback_quality.update","playback_quality":{"kind":"Best"}})",
         at("Settings", R"("playback_quality":{"kind":"Best"})")},
        {R"({"kind":"settings.teleprompter_transparency.update","teleprompter_transparency":null})",
         at("Settings", R"("teleprompter_transparency":null)")},
        {R"({"kind":"settings.preferred_video_encoder.update","preferred_video_encoder":{"kind":"Hardware"}})",
         at("Settings", R"("preferred_video_encoder":{"kind":"Hardware"})")},
        {R"({"kind":"settings.preserve_original_cursor.update","preserve_original_cursor":false})",
         at("Settings", R"("preserve_original_cursor":false)")},
        {R"({"kind":"settings.show_screen_capture_overlay.update","show_screen_capture_overlay":false})",
         at("Settings", R"("show_screen_capture_overlay":false)")},
        {R"({"kind":"settings.export_video_resolution_multiplier.update","export_video_resolution_multiplier":2.0})",
         at("Settings", R"("export_video_resolution_multiplier":2.0)")},
        {R"({"kind":"settings.export_video_fps.update","export_video_fps":60})",
         at("Settings", R"("export_video_fps":60)")},
        {R"({"kind":"settings.mirror_camera_recording.update","mirror_camera_recording":false})",
         at("Settings", R"("mirror_camera_recording":false)")},
        {R"({"kind":"settings.audio_output_device_override.update","audio_output_device_override":"hdmi"})",
         at("Settings", R"("audio_output_device_override":"hdmi")")},
        {R"({"kind":"settings.enable_retained_native_video_samples.update","enable_retained_native_video_samples":false})",
         at("Settings", R"("enable_retained_native_video_samples":false)")},
        {R"({"kind":"settings.show_recorder_source_chips.update","show_recorder_source_chips":false})",
         at("Settings", R"("show_recorder_source_chips":false)")},
        {R"({"kind":"settings.enable_screen_capture_refresh.update","enable_screen_capture_refresh":false})",
         at("Settings", R"("enable_screen_capture_refresh":false)")},
        {R"({"kind":"settings.countdown_sound.update","countdown_sound":null})",
         at("Settings", R"("countdown_sound":null)")},
        {R"({"kind":"settings.win32_use_hardware_decoding.update","win32_use_hardware_decoding":false})",
         at("Settings", R"("win32_use_hardware_decoding":false)")},
        {R"({"kind":"settings.transcribe_clips_automatically.update","transcribe_clips_automatically":false})",
         at("Settings", R"("transcribe_clips_automatically":false)")},
        // `settings.update` belongs to the root.
        {R"({"kind":"settings.show_timeline_diagnostics.toggle"})",
         at("Settings", R"("show_timeline_diagnostics":true)")},
    };
    check_rows(small_root(), rows);
}

TEST(SettingsReducer, ToggleTwiceReturnsTheSettingToWhereItWas) {
    Root root = small_root();
    const char* toggle = R"({"kind":{"kind":"settings.show_timeline_diagnostics.toggle"}})";
    reduce_and_apply(root, toggle);
    EXPECT_TRUE(root.settings.show_timeline_diagnostics);
    reduce_and_apply(root, toggle);
    EXPECT_FALSE(root.settings.show_timeline_diagnostics);
}

std::string custom(double width_ratio, std::string_view kind = "Screen") {
    return R"({"kind":"Custom","sources":[{"source":{"content_kind":{"kind":")" +
           std::string(kind) + R"("},"layer_index":0},"x_ratio":0.0,"y_ratio":0.0,"width_ratio":)" +
           std::to_string(width_ratio) +
           R"(,"height_ratio":0.5,"border_radius_ratio":0.0,"hide_on_cursor_overlap":null,"lock_aspect_ratio":null}]})";
}

std::string favorite(std::string_view verb, const std::string& preset) {
    return R"({"kind":{"kind":"settings.favorite_layout_presets.)" + std::string(verb) +
           R"(","preset":)" + preset + "}}";
}

TEST(SettingsReducer, FavouritesAreComparedByTheirLayoutKey) {
    Root root = small_root();
    const std::string fullscreen =
        R"({"kind":"Fullscreen","source":{"content_kind":{"kind":"Camera"},"layer_index":0}})";
    reduce_and_apply(root, favorite("add", fullscreen));
    reduce_and_apply(root, favorite("add", custom(0.5)));
    ASSERT_EQ(root.settings.favorite_layout_presets.size(), 2u);

    // The same key with different values (a ratio beyond the sixth decimal): no patch.
    EXPECT_EQ(reduce_text(root, favorite("add", custom(0.5000001))), "[]");
    // A different key is appended to the whole list.
    Patches added = *reduce_command(root, command(favorite("add", custom(0.25))), system_stamps());
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].kind.as_settings().favorite_layout_presets->size(), 3u);

    // A removal of a preset that is not a favourite still sets the unchanged list.
    Patches unchanged =
        *reduce_command(root, command(favorite("remove", custom(0.75))), system_stamps());
    ASSERT_EQ(unchanged.size(), 1u);
    EXPECT_EQ(*unchanged[0].kind.as_settings().favorite_layout_presets,
              root.settings.favorite_layout_presets);

    // A removal drops every entry with the key, not only the first.
    root.settings.favorite_layout_presets.push_back(
        *json::from_text<LayoutKind>(custom(0.5000002)));
    reduce_and_apply(root, favorite("remove", custom(0.5)));
    ASSERT_EQ(root.settings.favorite_layout_presets.size(), 1u);
    EXPECT_TRUE(root.settings.favorite_layout_presets[0].is_fullscreen());
}

}  // namespace
}  // namespace velmora::reducer::testing
