// Name tables, matchers, debug texts and equality of the store unions and records.

#include <gtest/gtest.h>

#include <limits>

#include "velmora/model/fixture.hpp"
#include "velmora/store/model/app_status.hpp"
#include "velmora/store/model/enums.hpp"
#include "velmora/store/model/menu.hpp"
#include "velmora/store/model/project.hpp"
#include "velmora/store/model/scene.hpp"
#include "velmora/store/model/types.hpp"
#include "velmora/store/model/values.hpp"

namespace velmora::store {
namespace {

TEST(Names, TablesMatchTheModelsLists) {
    // names.txt is the reviewed list of the unions' and their records' tags and fields in index
    // order; each block starts with "Type: kind".
    const std::string expected = model::testing::fixture_text(VELMORA_TEST_DIR, "names.txt");
    std::string all;
    std::size_t types = 0;
    for (std::size_t at = 0; at < expected.size(); at = expected.find('\n', at) + 1) {
        if (expected.compare(at, 7, "fields ") == 0 || expected.compare(at, 9, "variants ") == 0)
            continue;
        const std::string name = expected.substr(at, expected.find(':', at) - at);
        const model::TypeInfo* t = model::find_type(model_types(), name);
        ASSERT_NE(t, nullptr) << name;
        all += model::names_text(*t);
        ++types;
    }
    EXPECT_GE(types, 51u);
    EXPECT_EQ(all, expected);
}

TEST(Matchers, TagValuesMatchExactlyAndGiveTheirIndex) {
    EXPECT_EQ(find_media_status_tag("Ready"), 1u);
    EXPECT_EQ(find_media_status_tag("Recovering"), 2u);
    EXPECT_EQ(find_media_status_tag("Importing"), 3u);
    EXPECT_EQ(find_countdown_sound_tag("Beep"), 0u);
    EXPECT_EQ(find_countdown_sound_tag("Sticks"), 1u);
    EXPECT_EQ(find_timeline_tool_tag("Selection"), 0u);
    EXPECT_EQ(find_timeline_tool_tag("Cut"), 1u);
    EXPECT_EQ(find_player_media_kind_tag("Video"), 0u);
    EXPECT_EQ(find_timeline_position_tag("Relative"), 0u);
    EXPECT_EQ(find_source_configuration_tag("Camera"), 0u);
    EXPECT_EQ(find_layout_preset_category_tag("Favorites"), 0u);
    EXPECT_EQ(find_active_edit_panel_tag("Layout"), 0u);
    EXPECT_EQ(find_active_edit_panel_tag("Audio"), 2u);
    EXPECT_EQ(find_media_track_tag("Audio"), 1u);
    EXPECT_EQ(find_builtin_menu_item_tag("About"), 0u);
    EXPECT_EQ(find_builtin_menu_item_tag("Cut"), 5u);
    EXPECT_EQ(find_capture_error_category_tag("ServiceCrashed"), 0u);
    EXPECT_EQ(find_capture_error_category_tag("InitializationTimeout"), 4u);
    EXPECT_EQ(find_capture_error_category_tag("SCKTimeout"), 3u);
    EXPECT_EQ(find_playback_quality_tag("Fast"), 2u);
    EXPECT_EQ(find_playback_quality_tag("Faster"), 3u);

    for (std::string_view bad : {"ready", "READY", "", "Ready ", "Read"})
        EXPECT_EQ(find_media_status_tag(bad), 5u) << bad;
    EXPECT_EQ(find_capture_error_category_tag("SckTimeout"), 7u);
    EXPECT_EQ(find_capture_error_category_tag("SCKTIMEOUT"), 7u);
    EXPECT_EQ(find_playback_quality_tag("Fast "), 5u);
    EXPECT_EQ(find_playback_quality_tag("faster"), 5u);
    EXPECT_EQ(find_player_status_tag(""), 5u);
    EXPECT_EQ(find_audio_content_kind_tag(""), 1u);
}

TEST(Matchers, FailuresNameTheReceivedValueAndTheAcceptedOnes) {
    EXPECT_EQ(match_media_status_tag("ready").error().message(),
              "unknown variant `ready`, expected one of `Recording`, `Ready`, `Recovering`, "
              "`Importing`, `Error`");
    EXPECT_EQ(match_playback_quality_tag("Slow").error().message(),
              "unknown variant `Slow`, expected one of `Best`, `Balanced`, `Fast`, `Faster`, "
              "`Fastest`");
    EXPECT_EQ(match_timeline_tool_tag("Move").error().message(),
              "unknown variant `Move`, expected `Selection` or `Cut`");
    // Bytes that are not UTF-8 are shown with a replacement character.
    EXPECT_EQ(match_supported_source_configuration_tag("Camera\xFF").error().message(),
              "unknown variant `Camera\xEF\xBF\xBD`, expected `Camera`");
    EXPECT_EQ(*match_player_status_tag_index(4), 4u);
    EXPECT_EQ(match_player_status_tag_index(5).error().message(),
              "invalid value: integer `5`, expected variant index 0 <= i < 5");
    EXPECT_EQ(match_source_status_tag_index(2).error().message(),
              "invalid value: integer `2`, expected variant index 0 <= i < 2");
    EXPECT_EQ(*match_audio_content_kind_tag_index(0), 0u);
}

TEST(Matchers, FieldNamesGiveTheirIndexAndUnknownNamesTheCount) {
    EXPECT_EQ(match_custom_layout_source_field("source"), 0u);
    EXPECT_EQ(match_custom_layout_source_field("x_ratio"), 1u);
    EXPECT_EQ(match_custom_layout_source_field("id"), 8u);
    EXPECT_EQ(match_video_layer_metadata_field("id"), 0u);
    EXPECT_EQ(match_video_layer_metadata_field("x_ratio"), 1u);
    EXPECT_EQ(match_video_layer_metadata_field("source"), 8u);
    EXPECT_EQ(match_menu_item_accellerator_field("cmd_or_control"), 4u);
    EXPECT_EQ(match_menu_item_accellerator_field("key"), 5u);
    EXPECT_EQ(match_scene_timeline_segment_kind_video_clip_field("mirrored"), 6u);
    EXPECT_EQ(match_scene_timeline_segment_kind_audio_clip_field("content_kind"), 8u);
    EXPECT_EQ(match_scene_timeline_segment_kind_audio_clip_field("kind"), 9u);
    EXPECT_EQ(match_menu_item_checkbox_field("checked"), 3u);
    EXPECT_EQ(match_menu_item_item_field("accelerator"), 6u);
    EXPECT_EQ(match_menu_item_separator_field("primary"), 0u);
    EXPECT_EQ(match_menu_item_separator_field("label"), 2u);
    EXPECT_EQ(match_layout_kind_corner_field("corner_source"), 1u);
    EXPECT_EQ(match_source_configuration_camera_field("framerate"), 2u);
    EXPECT_EQ(match_project_loading_session_status_loading_field("message"), 1u);
    EXPECT_EQ(match_timeline_position_relative_field("scene_time"), 1u);
    EXPECT_EQ(match_screen_region_field("height"), 3u);
    EXPECT_EQ(match_transcription_token_field("end"), 2u);
    for (std::string_view bad : {"", "X", "x ", "Source", "sources", "sourc"})
        EXPECT_EQ(match_custom_layout_source_field(bad), 8u) << bad;
}

TEST(DebugText, FollowsTheOneLineForm) {
    EXPECT_EQ(debug_text(MediaStatus(MediaStatus::Error{"disk \"full\""})),
              R"(Error { error: "disk \"full\"" })");
    EXPECT_EQ(debug_text(MediaStatus(MediaStatus::Recovering{0.5})),
              "Recovering { progress: 0.5 }");
    EXPECT_EQ(debug_text(MediaStatus::make_ready({})), "Ready");
    EXPECT_EQ(debug_text(PlayerMediaKind{}), "Video");
    EXPECT_EQ(debug_text(SourceStatus{}), "Connected");
    EXPECT_EQ(debug_text(SourceKind::make_camera({})), "Camera");
    EXPECT_EQ(debug_text(SourceKind::make_microphone({})), "Microphone");
    EXPECT_EQ(debug_text(SourceKind(SourceKind::Screen{false})), "Screen { is_window: false }");
    EXPECT_EQ(debug_text(TimelinePosition(TimelinePosition::Absolute{12})),
              "Absolute { project_time: 12.0 }");
    EXPECT_EQ(debug_text(ScreenZoom{0.00005, ScreenZoomFocusPoint::make_cursor({})}),
              "ScreenZoom { zoom_factor: Some(5e-5), focus_point: Some(Cursor) }");
    EXPECT_EQ(debug_text(ScreenZoom{250.0, std::nullopt}),
              "ScreenZoom { zoom_factor: Some(250.0), focus_point: None }");
    EXPECT_EQ(debug_text(Menu{}), "Menu { items: [] }");
    EXPECT_EQ(debug_text(LSeq{"a0x"}), R"(LSeq("a0x"))");
    Scene scene;
    scene.id = "s";
    scene.seq = LSeq{"!\"~"};
    EXPECT_EQ(debug_text(scene),
              R"(Scene { id: "s", seq: LSeq("!\"~"), name: None, script: None, )"
              R"(last_script_update: None, takes: {}, timeline: SceneTimeline { segments: {} } })");
    EXPECT_EQ(debug_text(CaptureErrorCategory(CaptureErrorCategory::Other{"x\ty"})),
              R"(Other { message: "x\ty" })");
    EXPECT_EQ(
        debug_text(SourceConfiguration(SourceConfiguration::Screen{ScreenRegion{0, -1, 2, 3}})),
        "Screen { region: Some(ScreenRegion { x: 0, y: -1, width: 2, height: 3 }) }");
    EXPECT_EQ(debug_text(LayoutSource{VideoContentKind::Screen, 2}),
              "LayoutSource { content_kind: Some(Screen), layer_index: 2 }");
    EXPECT_EQ(
        debug_text(Transcription{{TranscriptionSegment{{TranscriptionToken{"Hi", 0, 1e16}}}}}),
        R"(Transcription { segments: [TranscriptionSegment { tokens: [TranscriptionToken )"
        R"({ text: "Hi", start: 0.0, end: 1e16 }] }] })");
    EXPECT_EQ(debug_text(MenuItem(MenuItem::Separator{true, false})),
              "Separator { primary: true, secondary: false }");
    EXPECT_EQ(debug_text(MenuItem(
                  MenuItem::Builtin{"Copy", true, true, false, BuiltinMenuItem::HideOthers})),
              R"(Builtin { label: "Copy", enabled: true, primary: true, secondary: false, )"
              R"(item: HideOthers })");
}

TEST(Equality, ComparesEveryFieldByItsKind) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const MediaStatus importing(MediaStatus::Importing{nan});
    EXPECT_FALSE(importing == importing) << "a NaN equals nothing, not even itself";
    EXPECT_EQ(MediaStatus(MediaStatus::Importing{0.0}), MediaStatus(MediaStatus::Importing{-0.0}));
    EXPECT_NE(MediaStatus(MediaStatus::Importing{0.5}), MediaStatus(MediaStatus::Recovering{0.5}));

    const MenuItem separator(MenuItem::Separator{true, true});
    const MenuItem submenu(MenuItem::Submenu{"", true, true, true, {}});
    EXPECT_NE(separator, submenu);

    // This file sees the command envelope only as declared by the menu header: items holding
    // one still default, copy, compare and go away like any value.
    MenuItem::Item item{"seek", "Seek", true, true, false, {}, std::nullopt};
    Menu a{
        {MenuItem(item), MenuItem(MenuItem::Checkbox{"c", "C", true, true, true, true, {}, {}})}};
    Menu b = a;
    EXPECT_EQ(a, b);
    b = Menu{{MenuItem(item)}};
    EXPECT_NE(a, b);

    EXPECT_NE((LayoutSource{std::nullopt, 0}), (LayoutSource{VideoContentKind::Camera, 0}));
    EXPECT_NE(BackgroundKindUpdate(BackgroundKindUpdate::Solid{std::nullopt}),
              BackgroundKindUpdate(BackgroundKindUpdate::Solid{RgbColor{}}));
}

TEST(Unions, CopyMoveAndAssignAcrossVariants) {
    MenuItem nested(MenuItem::Submenu{
        "File", true, true, false, {MenuItem(MenuItem::Submenu{"Recent", true, true, false, {}})}});
    MenuItem copy = nested;
    EXPECT_EQ(copy, nested);
    MenuItem moved = std::move(copy);
    EXPECT_EQ(moved, nested);
    moved = MenuItem(MenuItem::Separator{false, false});
    EXPECT_TRUE(moved.is_separator());
    moved = nested;
    ASSERT_TRUE(moved.is_submenu());
    EXPECT_EQ(moved.as_submenu().items.size(), 1u);
    EXPECT_EQ(moved.as_submenu().items[0].as_submenu().label, "Recent");
}

TEST(DebugText, PositionsAndRangesAsLogLinesShowThem) {
    using Absolute = TimelinePosition::Absolute;
    EXPECT_EQ(debug_text(TimelinePosition(Absolute{0})), "Absolute { project_time: 0.0 }");
    EXPECT_EQ(debug_text(TimelinePosition(Absolute{1e16})), "Absolute { project_time: 1e16 }");
    EXPECT_EQ(debug_text(TimelinePosition(TimelinePosition::Relative{"a\"b", 2})),
              R"(Relative { scene_id: "a\"b", scene_time: 2.0 })");
    EXPECT_EQ(debug_text(TimelineRange{Absolute{0}, Absolute{4}, std::nullopt}),
              "TimelineRange { start: Absolute { project_time: 0.0 }, end: Absolute { "
              "project_time: 4.0 }, source: None }");
}

TEST(Copies, ACopiedMapSharesNothingWithItsSource) {
    model::IdMap<Scene> scenes;
    Scene scene;
    scene.id = "s";
    Take take;
    take.id = "t";
    take.name = "one";
    scene.takes.insert("t", take);
    scenes.insert("s", scene);
    scenes.insert("u", scene);

    model::IdMap<Scene> copy = scenes;
    copy.remove("s");
    EXPECT_TRUE(scenes.contains("s"));
    scenes.get("u")->takes.get("t")->name = "renamed";
    EXPECT_EQ(copy.get("u")->takes.get("t")->name, "one");
    const model::IdMap<Scene> none;
    EXPECT_TRUE(model::IdMap<Scene>(none).empty());
}

}  // namespace
}  // namespace velmora::store
