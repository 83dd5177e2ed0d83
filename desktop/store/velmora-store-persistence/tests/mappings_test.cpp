// Conversions between stored forms and store values: the layout rules, the older layouts and
// their pixel values, the encoder kinds, and non-finite numbers.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/log/capture.hpp"
#include "velmora/store_persistence/json_text.hpp"
#include "velmora/store_persistence/mappings.hpp"

namespace velmora::store_persistence {
namespace {

using store::VideoContentKind;

store::SceneTimelineSegmentKind segment(std::string_view text) {
    auto v = from_json<PersistedSceneTimelineSegmentKind>(text);
    EXPECT_TRUE(v.ok()) << text;
    return to_store(*v);
}

std::string store_debug(const store::SceneTimelineSegmentKind& v) {
    return store::debug_text(v);
}

TEST(Mappings, LayoutSegmentsLoadFromTheNewerFormThenTheLegacyOne) {
    struct Case {
        const char* stored;
        const char* loaded;  // debug text of the store value
    };
    const Case cases[] = {
        {R"({"kind":"Layout","layout_kind":{"kind":"ScreenWithCameraCorner"}})",
         "Layout { layout_kind: Some(Corner { main_source: LayoutSource { content_kind: "
         "Some(Screen), layer_index: 0 }, corner_source: LayoutSource { content_kind: "
         "Some(Camera), "
         "layer_index: 0 } }) }"},
        {R"({"kind":"Layout","layout_kind":{"kind":"ScreenWithCameraSide","camera_source":{"content_kind":null,"layer_index":3}}})",
         "Layout { layout_kind: Some(Side { main_source: LayoutSource { content_kind: "
         "Some(Screen), "
         "layer_index: 0 }, side_source: LayoutSource { content_kind: None, layer_index: 3 } }) }"},
        {R"({"kind":"Layout","layout_kind":{"kind":"CameraFullscreen"}})",
         "Layout { layout_kind: Some(Fullscreen { source: LayoutSource { content_kind: "
         "Some(Camera), "
         "layer_index: 0 } }) }"},
        {R"({"kind":"Layout","layout_kind":{"kind":"ScreenFullscreen"}})",
         "Layout { layout_kind: Some(Fullscreen { source: LayoutSource { content_kind: "
         "Some(Screen), "
         "layer_index: 0 } }) }"},
        {R"({"kind":"Layout","layout_kind":{"kind":"VideoFullscreen"}})",
         "Layout { layout_kind: Some(Fullscreen { source: LayoutSource { content_kind: None, "
         "layer_index: 0 } }) }"},
        {R"({"kind":"Layout","layout_kind_v2":{"kind":"Fullscreen","source":{"layer_index":7}},"layout_kind":{"kind":"CameraFullscreen"}})",
         "Layout { layout_kind: Some(Fullscreen { source: LayoutSource { content_kind: None, "
         "layer_index: 7 } }) }"},
        {R"({"kind":"Layout"})", "Layout { layout_kind: None }"},
    };
    for (const auto& c : cases) EXPECT_EQ(store_debug(segment(c.stored)), c.loaded) << c.stored;
}

TEST(Mappings, LegacyCustomSourcesUseRatiosThenPixelsThenDefaults) {
    struct Case {
        const char* source;  // one LegacyPersistedCustomLayoutSource
        std::optional<VideoContentKind> content_kind;
        double ratios[5];
        const char* warning;  // nullptr: none
    };
    const Case cases[] = {
        {R"({"id":"Screen-1","x":960,"y":540,"width":480})",
         VideoContentKind::Screen,
         {0.5, 0.5, 0.25, 1000.0 / 1080.0, 0.0},
         "Using legacy properties for custom layout source Screen-1, x_ratio: 0.5, y_ratio: 0.5, "
         "width_ratio: 0.25, height_ratio: 0.9259259259259259, border_radius_ratio: 0"},
        {R"({"id":"Camera","x":0,"border_radius":54})",
         VideoContentKind::Camera,
         {0.0, 0.0, 1000.0 / 1920.0, 1000.0 / 1080.0, 0.05},
         "Using legacy properties for custom layout source Camera, x_ratio: 0, y_ratio: 0, "
         "width_ratio: 0.5208333333333334, height_ratio: 0.9259259259259259, "
         "border_radius_ratio: 0.05"},
        {R"({"id":"Scree","x_ratio":0.2,"x":100})",
         std::nullopt,
         {0.2, 0.1, 0.8, 0.8, 0.0},
         nullptr},
        {R"({"id":"camera-lower","x_ratio":0.3,"height_ratio":0.5})",
         std::nullopt,
         {0.3, 0.1, 0.8, 0.5, 0.0},
         nullptr},
        {R"({"id":"ScreenCapture"})",
         VideoContentKind::Screen,
         {0.1, 0.1, 0.8, 0.8, 0.0},
         "No new or legacy properties found for custom layout source, using defaults"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        log::LogCapture capture;
        auto legacy = from_json<LegacyPersistedCustomLayoutSource>(c.source);
        ASSERT_TRUE(legacy.ok());
        auto s = to_store(*legacy);
        EXPECT_EQ(s.source.content_kind, c.content_kind);
        EXPECT_EQ(s.source.layer_index, 0);
        const double got[] = {s.x_ratio, s.y_ratio, s.width_ratio, s.height_ratio,
                              s.border_radius_ratio};
        for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(got[i], c.ratios[i]) << i;
        auto lines = capture.lines();
        if (c.warning) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, log::Level::Warn);
            EXPECT_EQ(lines[0].message, c.warning);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST(Mappings, CustomSourcesSaveEveryRatioAndLoadBackExactly) {
    store::CustomLayoutSource s{
        {VideoContentKind::Camera, 2}, 0.3, 0.35, 0.25, 0.4, 0.02, true, std::nullopt};
    store::LayoutKind layout = store::LayoutKind::Custom{{s}};
    const std::string text = to_json(to_persisted(layout));
    EXPECT_EQ(
        text,
        R"({"kind":"Custom","sources":[{"source":{"content_kind":{"kind":"Camera"},"layer_index":2},"x_ratio":0.3,"y_ratio":0.35,"width_ratio":0.25,"height_ratio":0.4,"border_radius_ratio":0.02,"hide_on_cursor_overlap":true,"lock_aspect_ratio":null}]})");
    EXPECT_EQ(to_store(*from_json<PersistedLayoutKind>(text)), layout);

    // Ratios left out of a stored current source take the defaults.
    auto partial =
        from_json<PersistedCustomLayoutSource>(R"({"source":{"layer_index":0},"y_ratio":0.5})");
    auto loaded = to_store(*partial);
    EXPECT_EQ(loaded.x_ratio, 0.1);
    EXPECT_EQ(loaded.y_ratio, 0.5);
    EXPECT_EQ(loaded.width_ratio, 0.8);
    EXPECT_EQ(loaded.height_ratio, 0.8);
    EXPECT_EQ(loaded.border_radius_ratio, 0.0);
}

TEST(Mappings, LayoutSegmentsSaveIntoTheNewerFieldOnly) {
    store::SceneTimelineSegmentKind with = store::SceneTimelineSegmentKind::Layout{
        store::LayoutKind::Fullscreen{{VideoContentKind::Screen, 0}}};
    EXPECT_EQ(
        to_json(to_persisted(with)),
        R"({"kind":"Layout","layout_kind_v2":{"kind":"Fullscreen","source":{"content_kind":{"kind":"Screen"},"layer_index":0}},"layout_kind":null})");
    store::SceneTimelineSegmentKind without = store::SceneTimelineSegmentKind::Layout{};
    EXPECT_EQ(to_json(to_persisted(without)),
              R"({"kind":"Layout","layout_kind_v2":null,"layout_kind":null})");
}

TEST(Mappings, EncoderKindsCollapseOnLoad) {
    using P = PersistedVideoEncoderKind;
    using S = store::VideoEncoderKind;
    EXPECT_EQ(to_store(P::FFmpeg), S::Hardware);
    EXPECT_EQ(to_store(P::Native), S::Hardware);
    EXPECT_EQ(to_store(P::Hardware), S::Hardware);
    EXPECT_EQ(to_store(P::HardwareLegacy), S::HardwareLegacy);
    EXPECT_EQ(to_persisted(S::Hardware), P::Hardware);
    EXPECT_EQ(to_persisted(S::HardwareLegacy), P::HardwareLegacy);
}

TEST(Mappings, NonFiniteRequiredNumbersAreSavedAsZeroWithAWarning) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    log::LogCapture capture;

    store::SceneTimelineSegmentKind clip = store::SceneTimelineSegmentKind::AudioClip{
        "s", "t", "c", inf, std::nullopt, nan, std::nullopt, std::nullopt, std::nullopt};
    const std::string text = to_json(to_persisted(clip));
    EXPECT_EQ(
        text,
        R"({"kind":"AudioClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":0.0,"volume_filter":null,"noise_cancelling_filter":null,"noise_cancelling_mode":null,"collapse_group_id":null,"content_kind":null})");
    // What was saved loads again.
    EXPECT_TRUE(from_json<PersistedSceneTimelineSegmentKind>(text).ok());

    store::SourceConfiguration camera = store::SourceConfiguration::Camera{1920, 1080, nan};
    EXPECT_EQ(to_json(to_persisted(camera)),
              R"({"kind":"Camera","width":1920,"height":1080,"framerate":0.0})");
    store::MediaStatus status = store::MediaStatus::Importing{-inf};
    EXPECT_EQ(to_json(to_persisted(status)), R"({"kind":"Importing","progress":0.0})");

    EXPECT_TRUE(
        capture.contains(log::Level::Warn,
                         "Non-finite clip_start in PersistedSceneTimelineSegmentKind::AudioClip "
                         "saved as 0.0"));
    EXPECT_TRUE(capture.contains(
        log::Level::Warn,
        "Non-finite framerate in PersistedSourceConfiguration::Camera saved as 0.0"));
    EXPECT_TRUE(capture.contains(
        log::Level::Warn, "Non-finite progress in PersistedMediaStatus::Importing saved as 0.0"));
    EXPECT_EQ(capture.lines().size(), 3u);
}

}  // namespace
}  // namespace velmora::store_persistence
