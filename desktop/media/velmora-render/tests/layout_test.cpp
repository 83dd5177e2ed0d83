#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "velmora/log/capture.hpp"
#include "velmora/render/layout.hpp"
#include "velmora/render/timeline.hpp"

namespace velmora::render {
namespace {

using K = RenderLayoutKind;
constexpr auto kCamera = RenderContentKind::Camera;
constexpr auto kScreen = RenderContentKind::Screen;
constexpr std::string_view kTarget =
    "velmora_render::video::pipeline::transformers::layout::calculate_layout";

struct Want {
    std::string layer;
    float x, y, width, height;
    float crop_x, crop_y, crop_width, crop_height;
    float border_radius;
    bool hide, lock;
};

void expect_layers(const std::vector<CalculatedLayer>& got, const std::vector<Want>& want,
                   const std::string& name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto& g = got[i];
        const auto& w = want[i];
        SCOPED_TRACE(name + " entry " + std::to_string(i));
        EXPECT_EQ(g.layer, w.layer);
        const float values[] = {g.x,      g.y,          g.width,       g.height,       g.crop_x,
                                g.crop_y, g.crop_width, g.crop_height, g.border_radius};
        const float wanted[] = {w.x,      w.y,          w.width,       w.height,       w.crop_x,
                                w.crop_y, w.crop_width, w.crop_height, w.border_radius};
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(values[k], wanted[k], 0.01) << "field " << k;
        EXPECT_EQ(g.hide_on_cursor_overlap, w.hide);
        EXPECT_EQ(g.lock_aspect_ratio, w.lock);
    }
}

struct Case {
    std::string name;
    std::uint32_t width, height;
    K kind;
    LayoutLayers layers;
    std::vector<Want> want;
};

K side(SidePosition position) {
    return K(K::Side{"Screen:0", "Camera:0", position});
}
K floating(SidePosition position) {
    return K(K::FloatingSide{"Screen:0", "Camera:0", position});
}
K corner(LayoutCorner c) {
    return K(K::Corner{"Screen:0", "Camera:0", c});
}

TEST(Layout, WorkedExamples) {
    const LayoutLayerInfo screen_full{"Screen:0", kScreen, 1920, 1080};
    const LayoutLayerInfo screen_43{"Screen:0", kScreen, 1440, 1080};
    const LayoutLayerInfo camera_hd{"Camera:0", kCamera, 1280, 720};
    const Want screen_fitted{"Screen:0", 272, 24, 1376, 1032, 0, 0, 1440, 1080, 19.2f, false, true};
    const Want corner_br{"Camera:0", 1593.6f, 753.6f, 288,   288,  280,
                         0,          720,     720,    19.2f, true, false};
    const Want main_full{"Screen:0", 0, 0, 1920, 1080, 0, 0, 1920, 1080, 0, false, true};
    const Want floating_side_after{"Camera:0", 1392,    48,  480,   984,  464.39f,
                                   0,          351.22f, 720, 19.2f, true, false};

    const std::vector<Case> cases = {
        {"screen of the canvas's aspect",
         1920,
         1080,
         K(K::Fullscreen{"Screen:0"}),
         {screen_full},
         {main_full}},
        {"screen 4:3 fitted",
         1920,
         1080,
         K(K::Fullscreen{"Screen:0"}),
         {screen_43},
         {screen_fitted}},
        {"camera of equal aspect",
         1920,
         1080,
         K(K::Fullscreen{"Camera:0"}),
         {camera_hd},
         {{"Camera:0", 0, 0, 1920, 1080, 0, 0, 1280, 720, 0, false, false}}},
        {"camera 4:3 cover-cropped",
         1920,
         1080,
         K(K::Fullscreen{"Camera:0"}),
         {{"Camera:0", kCamera, 640, 480}},
         {{"Camera:0", 0, 0, 1920, 1080, 0, 60, 640, 360, 0, false, false}}},
        {"video without content kind fitted",
         1920,
         1080,
         K(K::Fullscreen{"Screen:0"}),
         {{"Screen:0", std::nullopt, 1440, 1080}},
         {screen_fitted}},
        {"microphone content kind takes the video form",
         1920,
         1080,
         K(K::Fullscreen{"Screen:0"}),
         {{"Screen:0", RenderContentKind::Microphone, 1440, 1080}},
         {screen_fitted}},
        {"corner bottom right",
         1920,
         1080,
         corner(LayoutCorner::BottomRight),
         {camera_hd, screen_full},
         {main_full, corner_br}},
        {"corner top left",
         1920,
         1080,
         corner(LayoutCorner::TopLeft),
         {camera_hd},
         {{"Camera:0", 38.4f, 38.4f, 288, 288, 280, 0, 720, 720, 19.2f, true, false}}},
        {"corner top right",
         1920,
         1080,
         corner(LayoutCorner::TopRight),
         {camera_hd},
         {{"Camera:0", 1593.6f, 38.4f, 288, 288, 280, 0, 720, 720, 19.2f, true, false}}},
        {"corner bottom left",
         1920,
         1080,
         corner(LayoutCorner::BottomLeft),
         {camera_hd},
         {{"Camera:0", 38.4f, 753.6f, 288, 288, 280, 0, 720, 720, 19.2f, true, false}}},
        {"corner layer not loaded",
         1920,
         1080,
         corner(LayoutCorner::BottomRight),
         {screen_43},
         {screen_fitted}},
        {"side falls back to floating",
         1920,
         1080,
         side(SidePosition::After),
         {screen_full, camera_hd},
         {main_full, floating_side_after}},
        {"side after",
         1920,
         1080,
         side(SidePosition::After),
         {screen_43, camera_hd},
         {{"Screen:0", 19.2f, 19.2f, 1388.8f, 1041.6f, 0, 0, 1440, 1080, 19.2f, false, true},
          {"Camera:0", 1427.2f, 19.2f, 473.6f, 1041.6f, 476.31f, 0, 327.37f, 720, 19.2f, true,
           false}}},
        {"side before",
         1920,
         1080,
         side(SidePosition::Before),
         {screen_43, camera_hd},
         {{"Screen:0", 512, 19.2f, 1388.8f, 1041.6f, 0, 0, 1440, 1080, 19.2f, false, true},
          {"Camera:0", 19.2f, 19.2f, 473.6f, 1041.6f, 476.31f, 0, 327.37f, 720, 19.2f, true,
           false}}},
        {"side without its main layer fills the strip",
         1920,
         1080,
         side(SidePosition::After),
         {camera_hd},
         {{"Camera:0", 19.2f, 19.2f, 1881.6f, 1041.6f, 0, 5.71f, 1280, 708.57f, 19.2f, true,
           false}}},
        {"side on a portrait canvas, after",
         1080,
         1920,
         side(SidePosition::After),
         {{"Screen:0", kScreen, 1280, 720}, {"Camera:0", kCamera, 1920, 1080}},
         {{"Screen:0", 19.2f, 19.2f, 1041.6f, 585.9f, 0, 0, 1280, 720, 19.2f, false, true},
          {"Camera:0", 19.2f, 624.3f, 1041.6f, 1276.5f, 519.37f, 0, 881.26f, 1080, 19.2f, true,
           false}}},
        {"side on a portrait canvas, before",
         1080,
         1920,
         side(SidePosition::Before),
         {{"Screen:0", kScreen, 1280, 720}, {"Camera:0", kCamera, 1920, 1080}},
         {{"Screen:0", 19.2f, 1314.9f, 1041.6f, 585.9f, 0, 0, 1280, 720, 19.2f, false, true},
          {"Camera:0", 19.2f, 19.2f, 1041.6f, 1276.5f, 519.37f, 0, 881.26f, 1080, 19.2f, true,
           false}}},
        {"side on a square canvas floats as portrait",
         1000,
         1000,
         side(SidePosition::After),
         {{"Screen:0", kScreen, 1000, 1000}, camera_hd},
         {{"Screen:0", 0, 0, 1000, 1000, 0, 0, 1000, 1000, 0, false, true},
          {"Camera:0", 25, 725, 950, 250, 0, 191.58f, 1280, 336.84f, 10, true, false}}},
        {"floating side after",
         1920,
         1080,
         floating(SidePosition::After),
         {{"Screen:0", kScreen, 1600, 1080}},
         {{"Screen:0", 19.2f, 19.2f, 1543.11f, 1041.6f, 0, 0, 1600, 1080, 19.2f, false, true}}},
        {"floating side before",
         1920,
         1080,
         floating(SidePosition::Before),
         {{"Screen:0", kScreen, 1600, 1080}},
         {{"Screen:0", 357.69f, 19.2f, 1543.11f, 1041.6f, 0, 0, 1600, 1080, 19.2f, false, true}}},
        {"floating side before on a portrait canvas",
         1080,
         1920,
         floating(SidePosition::Before),
         {{"Screen:0", kScreen, 1920, 1080}, camera_hd},
         {{"Screen:0", 19.2f, 907.05f, 1041.6f, 585.9f, 0, 0, 1920, 1080, 19.2f, false, true},
          {"Camera:0", 48, 48, 984, 480, 0, 47.8f, 1280, 624.39f, 19.2f, true, false}}},
        {"floating side without its main layer places the side layer",
         1920,
         1080,
         floating(SidePosition::After),
         {camera_hd},
         {floating_side_after}},
        {"custom",
         1920,
         1080,
         K(K::Custom{
             {RenderLayoutLayer{"Camera:0", 0.7f, 0.65f, 0.25f, 0.3f, 0.05f, false, true}}}),
         {camera_hd},
         {{"Camera:0", 1344, 702, 480, 324, 106.67f, 0, 1066.67f, 720, 54, false, true}}},
        {"custom ratios are not clamped",
         1000,
         500,
         K(K::Custom{{RenderLayoutLayer{"Camera:0", -0.5f, 0.5f, 2.0f, 1.0f, 0.1f, true, false}}}),
         {{"Camera:0", kCamera, 400, 100}},
         {{"Camera:0", -500, 250, 2000, 500, 0, 0, 400, 100, 50, true, false}}},
    };
    for (const auto& c : cases) {
        auto got = calculate_layout_layers(c.layers, c.kind, c.width, c.height);
        ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
        expect_layers(got.value(), c.want, c.name);
    }
}

TEST(Layout, InvalidKindsFail) {
    const LayoutLayers layers{{"Screen:0", kScreen, 1920, 1080}};
    const K side_kind = side(SidePosition::After);
    struct ErrorCase {
        LayoutResult got;
        std::string want;
    } cases[] = {
        {calculate_layout_layers(layers, K(K::Corner{"Screen:0", std::nullopt, {}}), 1920, 1080),
         "Invalid layout kind for corner overlay"},
        {calculate_layout_layers(layers, K(K::Corner{std::nullopt, "Camera:0", {}}), 1920, 1080),
         "Invalid layout kind for corner overlay"},
        {calculate_layout_layers(layers, K(K::Fullscreen{}), 1920, 1080),
         "Invalid layout kind for video fullscreen: Fullscreen { layer: None }"},
        {calculate_camera_fullscreen_layout(layers, side_kind, 1920, 1080),
         "Invalid layout kind for camera fullscreen: Side { main_layer: Some(\"Screen:0\"), "
         "side_layer: Some(\"Camera:0\"), side_position: After }"},
        {calculate_screen_fullscreen_layout(layers, K(K::Fullscreen{}), 1920, 1080),
         "Invalid layout kind for screen fullscreen: Fullscreen { layer: None }"},
        {calculate_layout_layers(layers, K(K::FloatingSide{"Screen:0", std::nullopt, {}}), 1920,
                                 1080),
         "Invalid layout kind for floating side"},
        {calculate_floating_side_layout(layers, side_kind, 1920, 1080),
         "Invalid layout kind for floating side"},
        {calculate_layout_layers(layers, K(K::Side{std::nullopt, "Camera:0", {}}), 1920, 1080),
         "Invalid layout kind for side: Side { main_layer: None, side_layer: Some(\"Camera:0\"), "
         "side_position: Before }"},
        {calculate_custom_layout(layers, K(K::Fullscreen{"Screen:0"}), 1920, 1080),
         "Invalid layout kind for custom: Fullscreen { layer: Some(\"Screen:0\") }"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.got.ok()) << c.want;
        EXPECT_EQ(c.got.error().message(), c.want);
    }
}

TEST(Layout, MissingLayersAreLoggedOrLeftOut) {
    log::LogCapture capture;
    const LayoutLayers layers{{"Camera:0", kCamera, 1280, 720}};
    for (const char* id : {"Camera:1", "Screen:0"}) {
        auto got = calculate_layout_layers(layers, K(K::Fullscreen{id}), 1920, 1080);
        ASSERT_TRUE(got.ok());
        EXPECT_TRUE(got.value().empty());
    }
    auto camera =
        calculate_camera_fullscreen_layout(layers, K(K::Fullscreen{"Camera:1"}), 1920, 1080);
    ASSERT_TRUE(camera.ok());
    EXPECT_TRUE(camera.value().empty());
    auto custom = calculate_layout_layers(
        layers,
        K(K::Custom{{RenderLayoutLayer{"Screen:3", 0, 0, 1, 1, 0, false, false},
                     RenderLayoutLayer{"Camera:0", 0, 0, 0.5f, 0.5f, 0, false, false}}}),
        1920, 1080);
    ASSERT_TRUE(custom.ok());
    ASSERT_EQ(custom.value().size(), 1u);
    EXPECT_EQ(custom.value()[0].layer, "Camera:0");

    const std::string fullscreen = std::string(kTarget) + "::fullscreen";
    const std::vector<std::pair<std::string, std::string>> want = {
        {fullscreen, "Main source not found for video fullscreen layout"},
        {fullscreen, "Main source not found for video fullscreen layout"},
        {fullscreen, "Main source not found for camera fullscreen layout"},
        {std::string(kTarget) + "::custom",
         "Source 'Screen:3' not found when calculating custom layout"},
    };
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), want.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].level, log::Level::Error);
        EXPECT_EQ(lines[i].target, want[i].first);
        EXPECT_EQ(lines[i].message, want[i].second);
    }
}

// A frame of two loaded layers under a timeline with a corner layout over [0, 2), an automatic
// span over [3, 4) and a side layout without its main id over [4, 5).
struct FrameFixture {
    FrameContext context;
    FrameState frame;

    FrameFixture() {
        RenderTimeline t = new_render_timeline();
        RenderLayoutTrack track;
        track.segments.push_back(model::Shared<RenderLayoutSegment>(
            {corner(LayoutCorner::BottomRight), 0.0, 2.0, true}));
        track.segments.push_back(
            model::Shared<RenderLayoutSegment>({std::nullopt, 3.0, 4.0, true}));
        track.segments.push_back(model::Shared<RenderLayoutSegment>(
            {K(K::Side{std::nullopt, "Camera:0", {}}), 4.0, 5.0, true}));
        t.layout = model::Shared<RenderLayoutTrack>(std::move(track));
        context.timeline = t;
        context.width = 1920;
        context.height = 1080;
        for (auto [id, kind, w, h] : {std::tuple{"Camera:0", kCamera, 1280.0f, 720.0f},
                                      std::tuple{"Video:0", kScreen, 640.0f, 480.0f},
                                      std::tuple{"Screen:0", kScreen, 1920.0f, 1080.0f}}) {
            FrameLayer layer;
            layer.layer = id;
            layer.content_kind = kind;
            layer.sample_width = w;
            layer.sample_height = h;
            layer.geometry.x.velocity = 5.0f;
            frame.layers.push_back(layer);
        }
    }
};

TEST(CalculateLayout, WritesPlacementsIntoTheFrameLayers) {
    log::LogCapture capture;
    FrameFixture f;
    f.frame.time = 1.0;
    ASSERT_TRUE(calculate_layout(f.context, f.frame).ok());
    EXPECT_TRUE(capture.lines().empty());

    const FrameLayer& camera = f.frame.layers[0];
    EXPECT_FLOAT_EQ(camera.sample_origin[0], 280);
    EXPECT_FLOAT_EQ(camera.sample_origin[1], 0);
    EXPECT_FLOAT_EQ(camera.sample_width, 720);
    EXPECT_FLOAT_EQ(camera.sample_height, 720);
    EXPECT_NEAR(camera.rect.x, 1593.6, 0.01);
    EXPECT_NEAR(camera.rect.y, 753.6, 0.01);
    EXPECT_FLOAT_EQ(camera.rect.width, 288);
    EXPECT_NEAR(camera.border_radius, 19.2, 0.01);
    EXPECT_TRUE(camera.hide_on_cursor_overlap);
    EXPECT_FALSE(camera.lock_aspect_ratio);
    const auto& g = camera.geometry;
    EXPECT_FLOAT_EQ(g.source_x.start, 280);
    EXPECT_FLOAT_EQ(g.source_x.current, 280);
    EXPECT_FLOAT_EQ(g.source_width.current, 720);
    EXPECT_FLOAT_EQ(g.x.start, camera.rect.x);
    EXPECT_FALSE(g.x.velocity.has_value());
    EXPECT_FLOAT_EQ(g.height.current, 288);
    EXPECT_FLOAT_EQ(g.border_radius.current, camera.border_radius);

    // The main layer: fitted to the whole canvas, locked.
    const FrameLayer& screen = f.frame.layers[2];
    EXPECT_EQ(screen.rect, (Rect{0, 0, 1920, 1080}));
    EXPECT_TRUE(screen.lock_aspect_ratio);

    // A layer that no entry names keeps what the loader gave it.
    const FrameLayer& untouched = f.frame.layers[1];
    EXPECT_EQ(untouched.rect, Rect{});
    EXPECT_FLOAT_EQ(untouched.sample_width, 640);
    EXPECT_EQ(untouched.geometry.x.velocity, 5.0f);
}

TEST(CalculateLayout, CropAddsToTheLoadedSourceOrigin) {
    FrameFixture f;
    f.frame.layers[0].sample_origin = {10.0f, 20.0f};
    ASSERT_TRUE(calculate_layout(f.context, f.frame).ok());
    EXPECT_FLOAT_EQ(f.frame.layers[0].sample_origin[0], 290);
    EXPECT_FLOAT_EQ(f.frame.layers[0].sample_origin[1], 20);
}

TEST(CalculateLayout, GapsAndAutomaticSpansLeaveTheFrameAsLoaded) {
    for (auto [time, message] : {std::pair{2.5, "Unable to find layout at time 2.5"},
                                 std::pair{5.0, "Unable to find layout at time 5"},
                                 std::pair{3.0, "Unable to find layout kind at time 3"}}) {
        log::LogCapture capture;
        FrameFixture f;
        f.frame.time = time;
        ASSERT_TRUE(calculate_layout(f.context, f.frame).ok());
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_EQ(capture.lines()[0].level, log::Level::Warn);
        EXPECT_EQ(capture.lines()[0].target, kTarget);
        EXPECT_EQ(capture.lines()[0].message, message);
        for (const auto& layer : f.frame.layers) EXPECT_EQ(layer.rect, Rect{});
    }
}

TEST(CalculateLayout, InvalidKindFailsTheFrameAndWritesNothing) {
    FrameFixture f;
    f.frame.time = 4.5;
    auto status = calculate_layout(f.context, f.frame);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(),
              "Invalid layout kind for side: Side { main_layer: None, side_layer: "
              "Some(\"Camera:0\"), side_position: Before }");
    for (const auto& layer : f.frame.layers) EXPECT_EQ(layer.rect, Rect{});
}

}  // namespace
}  // namespace velmora::render
