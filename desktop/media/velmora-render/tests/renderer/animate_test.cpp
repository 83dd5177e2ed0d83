// Animation, zoom, pointer placement and the layer steps of the chain.

#include <gtest/gtest.h>

#include "velmora/log/capture.hpp"
#include "velmora/render/pipeline.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::render {
namespace {

constexpr AnimationConfig kLayerSpring{AnimationMode::Spring, 30.0f, 3.8f, 0.2f};
constexpr AnimationConfig kFade{AnimationMode::Linear, 3.3333333f, 0, 0};

TEST(StepValue, SpringLinearAndInstant) {
    AnimatedValue v;
    step_value(v, nullptr, 100.0f, kLayerSpring, 1.0f / 30.0f);
    EXPECT_NEAR(v.current, 16.67f, 0.01f);
    ASSERT_TRUE(v.velocity.has_value());
    EXPECT_NEAR(*v.velocity, 500.0f, 0.01f);

    // Linear at 30 fps: 1/9 per frame, exactly 1.0 on the ninth frame, then it stays.
    AnimatedValue opacity;
    AnimatedValue previous = opacity;
    for (int frame = 1; frame <= 10; ++frame) {
        opacity = AnimatedValue{};
        step_value(opacity, &previous, 1.0f, kFade, 1.0f / 30.0f);
        if (frame < 9) EXPECT_LT(opacity.current, 1.0f) << frame;
        if (frame == 1) EXPECT_NEAR(opacity.current, 0.111f, 0.001f);
        if (frame >= 9) EXPECT_EQ(opacity.current, 1.0f) << frame;
        previous = opacity;
    }

    AnimatedValue instant;
    instant.velocity = 3.0f;
    step_value(instant, &previous, -4.0f, AnimationConfig{AnimationMode::Instant, 0, 0, 0}, 0.1f);
    EXPECT_EQ(instant.current, -4.0f);
    EXPECT_FALSE(instant.velocity.has_value());
}

RenderTimeline zoom_timeline(float factor, std::optional<RenderFocusPoint> focus) {
    RenderTimeline timeline;
    RenderZoomTrack track;
    track.segments.push_back(
        model::Shared<RenderZoomSegment>(RenderZoomSegment{0.0, 10.0, factor, focus}));
    timeline.screen_zoom = model::Shared<RenderZoomTrack>(std::move(track));
    return timeline;
}

FrameLayer screen_layer(Rect placed) {
    FrameLayer layer;
    layer.layer = "Screen:0";
    layer.content_kind = RenderContentKind::Screen;
    layer.rect = placed;
    layer.zoom_rect = placed;
    layer.border_radius = 10;
    return layer;
}

TEST(ScreenZoom, TargetsTheFocusAndClampsIt) {
    struct Case {
        float factor;
        std::optional<RenderFocusPoint> focus;
        Rect expected;
    };
    const Case cases[] = {
        {2.0f, RenderFocusPoint{0.5f, 0.5f}, {-960, -540, 3840, 2160}},
        {2.0f, RenderFocusPoint{0.1f, 0.9f}, {0, -1080, 3840, 2160}},
        {1.00005f, RenderFocusPoint{0.5f, 0.5f}, {0, 0, 1920, 1080}},  // no zoom
        {2.0f, std::nullopt, {0, 0, 1920, 1080}},  // no focus and no pointer: nothing
    };
    for (const auto& c : cases) {
        FrameContext context;
        context.timeline = zoom_timeline(c.factor, c.focus);
        FrameState frame;
        frame.time = 1.0;
        frame.layers.push_back(screen_layer({0, 0, 1920, 1080}));
        apply_screen_zoom(context, frame);
        EXPECT_EQ(frame.layers[0].zoom_rect, c.expected) << c.factor;
        // The placed rectangle (the reported box) never moves.
        EXPECT_EQ(frame.layers[0].rect, (Rect{0, 0, 1920, 1080}));
        if (c.expected.width == 3840) {
            EXPECT_EQ(frame.layers[0].zoomed_border_radius, 20.0f);
            EXPECT_EQ(frame.layers[0].last_zoom_time, 1.0);
            // No previous frame: the values jump to the target.
            EXPECT_EQ(frame.layers[0].geometry.x.current, c.expected.x);
        }
    }
}

TEST(ScreenZoom, FollowsThePointerOfTheFirstLayerWithOneWithoutAScreen) {
    FrameContext context;
    context.timeline = zoom_timeline(2.0f, std::nullopt);
    FrameState frame;
    frame.time = 0.5;
    auto camera = screen_layer({0, 0, 100, 100});
    camera.content_kind = RenderContentKind::Camera;
    auto recorded = camera;
    recorded.layer = "Video:0";
    recorded.cursor = CursorState{std::nullopt, std::make_pair(0.5f, 0.5f), false, 19};
    frame.layers = {camera, recorded};
    apply_screen_zoom(context, frame);
    EXPECT_EQ(frame.layers[0].zoom_rect, (Rect{0, 0, 100, 100}));
    EXPECT_EQ(frame.layers[1].zoom_rect, (Rect{-50, -50, 200, 200}));
}

TEST(Cursor, PlacementSizeTiltAndPress) {
    auto picture = sample::test::solid_bgra_frame(510, 690, sample::Time{0, 1}, 0);
    auto screen = sample::test::solid_bgra_frame(1920, 1080, sample::Time{0, 1}, 0);
    auto place = [&](bool pressed, std::shared_ptr<const FrameState> previous, float x) {
        FrameContext context;
        context.width = 1920;
        context.height = 1080;
        context.previous = std::move(previous);
        FrameState frame;
        auto layer = screen_layer({0, 0, 1920, 1080});
        layer.sample = screen;
        layer.sample_width = 1920;
        layer.sample_height = 1080;
        layer.geometry.width.settle(1920);
        layer.geometry.height.settle(1080);
        frame.layers.push_back(layer);
        CursorLayer cursor;
        cursor.layer = "Screen:0";
        cursor.sample = picture;
        cursor.position = std::make_pair(x, 0.5f);
        cursor.pressed = pressed;
        frame.cursor = cursor;
        place_cursor(context, frame);
        return std::make_shared<const FrameState>(frame);
    };
    auto still = place(false, nullptr, 0.5f);
    const auto& r = still->cursor->target_rect;
    EXPECT_NEAR(r.height, 54.857f, 0.001f);
    EXPECT_NEAR(r.width, 40.547f, 0.001f);
    EXPECT_NEAR(960.0f - r.x, 10.73f, 0.01f);
    EXPECT_NEAR(540.0f - r.y, 8.82f, 0.01f);
    EXPECT_EQ(still->cursor->tilt_target, 0.0f);
    auto pressed = place(true, nullptr, 0.5f);
    EXPECT_NEAR(pressed->cursor->target_rect.height, 38.4f, 0.001f);
    EXPECT_NEAR(pressed->cursor->target_rect.width, 28.38f, 0.01f);
    EXPECT_EQ(place(false, still, 0.5f + 200.0f / 1920)->cursor->tilt_target, 30.0f);
    EXPECT_NEAR(place(false, still, 0.5f - 50.0f / 1920)->cursor->tilt_target, -15.0f, 0.001f);
}

TEST(HideUnderCursor, TouchingEdgesCount) {
    FrameContext context;
    FrameState frame;
    auto layer = screen_layer({0, 0, 100, 100});
    layer.hide_on_cursor_overlap = true;
    layer.geometry.x.settle(0);
    layer.geometry.y.settle(0);
    layer.geometry.width.settle(100);
    layer.geometry.height.settle(100);
    layer.opacity.settle(1.0f);
    frame.layers = {layer};
    CursorLayer cursor;
    cursor.x.settle(100);  // shares the layer's right edge
    cursor.y.settle(50);
    cursor.width.settle(10);
    cursor.height.settle(10);
    frame.cursor = cursor;
    hide_layers_under_cursor(context, frame);
    EXPECT_EQ(frame.layers[0].target_opacity, 0.0f);
    EXPECT_EQ(frame.layers[0].opacity.current, 0.0f);  // no previous frame: hidden at once
    frame.cursor->x.settle(100.5f);
    frame.layers[0].target_opacity = 1.0f;
    hide_layers_under_cursor(context, frame);
    EXPECT_EQ(frame.layers[0].target_opacity, 1.0f);
}

RenderTimeline layout_timeline(RenderLayoutKind kind) {
    RenderTimeline timeline;
    RenderLayoutTrack track;
    track.segments.push_back(
        model::Shared<RenderLayoutSegment>(RenderLayoutSegment{std::move(kind), 0.0, 10.0, false}));
    timeline.layout = model::Shared<RenderLayoutTrack>(std::move(track));
    return timeline;
}

FrameLayer loaded(std::string id, double load_time) {
    FrameLayer layer;
    layer.layer = std::move(id);
    layer.load_time = load_time;
    return layer;
}

std::vector<std::string> ids_of(const FrameState& frame) {
    std::vector<std::string> out;
    for (const auto& l : frame.layers) out.push_back(l.layer + (l.exiting ? "*" : ""));
    return out;
}

TEST(LayerSteps, PreservedAndExitingLayers) {
    log::LogCapture logs;
    auto previous = std::make_shared<FrameState>();
    previous->layers = {loaded("Screen:0", 1.0), loaded("Camera:0", 1.0), loaded("Video:0", 0.8)};
    FrameContext context;
    context.previous = previous;
    context.timeline = layout_timeline(RenderLayoutKind::make_corner(
        RenderLayoutKind::Corner{"Screen:0", "Camera:0", LayoutCorner::BottomRight}));
    // The main layer is missing now: copied from the previous frame, before the corner layer.
    FrameState frame;
    frame.time = 1.5;
    frame.layers = {loaded("Camera:0", 1.5)};
    preserve_missing_layers(context, frame);
    EXPECT_EQ(ids_of(frame), (std::vector<std::string>{"Screen:0", "Camera:0"}));
    load_exiting_layers(context, frame);
    // Video:0 was loaded 0.7 s ago: gone; at 1.2 s it is still leaving.
    EXPECT_EQ(ids_of(frame), (std::vector<std::string>{"Screen:0", "Camera:0"}));
    FrameState later;
    later.time = 1.2;
    load_exiting_layers(context, later);
    EXPECT_EQ(ids_of(later), (std::vector<std::string>{"Screen:0*", "Camera:0*", "Video:0*"}));
    EXPECT_EQ(later.layers[0].target_opacity, 0.0f);
    // Half a second exactly still preserves; a moment more does not.
    FrameState edge;
    edge.time = 1.5;
    preserve_missing_layers(context, edge);
    EXPECT_EQ(edge.layers.size(), 2u);
    edge = FrameState{};
    edge.time = 1.5001;
    preserve_missing_layers(context, edge);
    EXPECT_TRUE(edge.layers.empty());
    // A previous frame ahead of the time (a jump back): nothing is leaving.
    FrameState back;
    back.time = 0.5;
    load_exiting_layers(context, back);
    EXPECT_TRUE(back.layers.empty());
}

TEST(LayerSteps, CursorImageByShape) {
    EXPECT_EQ(cursor_image_for_shape(1), CursorImageKind::MacPointingHand);
    EXPECT_EQ(cursor_image_for_shape(2), CursorImageKind::MacIBeam);
    EXPECT_EQ(cursor_image_for_shape(19), CursorImageKind::MacArrow);
    EXPECT_EQ(cursor_image_for_shape(0), CursorImageKind::MacArrow);
}

TEST(Saturation, FloatToIntegerSaturatesAndNanIsZero) {
    EXPECT_EQ(saturating_i32(std::nan("")), 0);
    EXPECT_EQ(saturating_i32(1e12), 2147483647);
    EXPECT_EQ(saturating_i32(-1e12), -2147483648);
    EXPECT_EQ(saturating_u32(-3.5), 0u);
    EXPECT_EQ(saturating_u32(7.9), 7u);
}

}  // namespace
}  // namespace velmora::render
