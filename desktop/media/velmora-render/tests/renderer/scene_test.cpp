// Whole frames through the renderer: golden scenes (pictures made here, compared within 2
// levels and 45 dB), and a busy scene whose bytes do not depend on the thread count.
// VELMORA_UPDATE_GOLDENS=1 rewrites the golden pictures from the current output.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "velmora/capture/cursor_recording.hpp"
#include "velmora/render/renderer.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::render {
namespace {

constexpr int kW = 320, kH = 180;

// A PNG of w × h drawn with Cairo: a diagonal colour ramp with a frame and, when `holes`, a
// half-transparent right half.
std::string make_picture(const std::filesystem::path& path, int w, int h, double hue, bool holes) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, w, h);
    cairo_pattern_add_color_stop_rgb(p, 0, hue, 0.2, 1 - hue);
    cairo_pattern_add_color_stop_rgb(p, 1, 1 - hue, 0.9, hue);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, std::max(2.0, w / 40.0));
    cairo_rectangle(cr, w * 0.1, h * 0.1, w * 0.8, h * 0.8);
    cairo_stroke(cr);
    if (holes) {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0.1, 0.5, 0.9, 0.4);
        cairo_rectangle(cr, w / 2.0, 0, w / 2.0, h);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    return path.string();
}

// A 2 s clip and a cursor recording moving left to right across it.
void make_recording(const std::filesystem::path& clip, const std::filesystem::path& cursor) {
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=320x200:r=30:d=2 -pix_fmt yuv420p "
        "-c:v libx264 -preset ultrafast '" +
        clip.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto writer = capture::create_cursor_recording(cursor);
    ASSERT_TRUE(writer.ok());
    for (int i = 0; i <= 60; ++i) {
        capture::CursorEvent e;
        e.time = time::Time{i, 30};
        e.x = 40.0f + i * 4.0f;
        e.y = 60.0f + (i % 7) * 3.0f;
        e.width = 320;
        e.height = 200;
        e.kind = i == 30 ? capture::CursorEventKind::Pressed : capture::CursorEventKind::Moved;
        ASSERT_TRUE(capture::encode_cursor_event(writer.value(), e).ok());
    }
}

model::Shared<VideoSegment> segment(VideoSegmentKind kind, double end, bool mirrored = false) {
    return model::Shared<VideoSegment>(VideoSegment{std::move(kind), 0.0, 0.0, end, mirrored});
}
VideoSegmentKind image(const std::string& path) {
    return VideoSegmentKind::make_image(VideoSegmentKind::Image{path});
}

struct Scene {
    RenderTimeline timeline;
    void layout(RenderLayoutKind kind, double end) {
        RenderLayoutTrack track;
        track.segments.push_back(model::Shared<RenderLayoutSegment>(
            RenderLayoutSegment{std::move(kind), 0.0, end, false}));
        timeline.layout = model::Shared<RenderLayoutTrack>(std::move(track));
    }
    void background(RenderBackgroundKind kind, double end) {
        RenderBackgroundTrack track;
        track.segments.push_back(model::Shared<RenderBackgroundSegment>(
            RenderBackgroundSegment{std::move(kind), 0.0, end}));
        timeline.background = model::Shared<RenderBackgroundTrack>(std::move(track));
    }
    void track(std::string id, std::optional<RenderContentKind> content,
               model::Shared<VideoSegment> s) {
        RenderVideoTrack t;
        t.id = std::move(id);
        t.content_kind = content;
        t.segments.push_back(std::move(s));
        timeline.video.push_back(model::Shared<RenderVideoTrack>(std::move(t)));
    }
    void zoom(float factor, std::optional<RenderFocusPoint> focus, double start, double end) {
        RenderZoomTrack t;
        t.segments.push_back(
            model::Shared<RenderZoomSegment>(RenderZoomSegment{start, end, factor, focus}));
        timeline.screen_zoom = model::Shared<RenderZoomTrack>(std::move(t));
    }
};

// Frames `from` to `to` (inclusive) of the scene; returns the last one's bytes.
std::vector<std::uint8_t> render_scene(const Scene& scene, int to, std::size_t threads,
                                       bool no_effects = false) {
    RendererOptions options;
    options.mode = RendererMode::VideoOnly;
    options.width = kW;
    options.height = kH;
    options.fps = 30;
    options.threads = threads;
    options.no_effects = no_effects;
    auto renderer = std::move(create_renderer(options).value());
    set_renderer_timeline(*renderer, scene.timeline);
    runtime::Runtime rt(runtime::RuntimeOptions{.current_thread = true});
    std::vector<std::uint8_t> bytes;
    for (int n = 0; n <= to; ++n) {
        auto frame = rt.block_on(render_video(*renderer));
        EXPECT_TRUE(frame.ok() && frame.value())
            << (frame.ok() ? "end" : frame.error().chain_text());
        if (!frame.ok() || !frame.value()) return {};
        auto data = frame.value()->frame->data();
        auto planes = data->view()->planes();
        const auto* p = reinterpret_cast<const std::uint8_t*>(planes[0].data.data());
        bytes.assign(p, p + planes[0].data.size());
    }
    return bytes;
}

void compare_with_golden(const std::vector<std::uint8_t>& frame, const std::string& name) {
    ASSERT_EQ(frame.size(), std::size_t(kW) * kH * 4);
    const auto path =
        std::filesystem::path(VELMORA_TEST_DIR) / "renderer" / "golden" / (name + ".png");
    if (std::getenv("VELMORA_UPDATE_GOLDENS") != nullptr) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
        for (int y = 0; y < kH; ++y) {
            std::memcpy(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s),
                        frame.data() + std::size_t(y) * kW * 4, std::size_t(kW) * 4);
        }
        cairo_surface_mark_dirty(s);
        cairo_surface_write_to_png(s, path.c_str());
        cairo_surface_destroy(s);
    }
    cairo_surface_t* golden = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(golden), CAIRO_STATUS_SUCCESS) << path;
    ASSERT_EQ(cairo_image_surface_get_width(golden), kW);
    int worst = 0;
    double squared = 0;
    for (int y = 0; y < kH; ++y) {
        const auto* g =
            cairo_image_surface_get_data(golden) + y * cairo_image_surface_get_stride(golden);
        const auto* f = frame.data() + std::size_t(y) * kW * 4;
        for (int i = 0; i < kW * 4; ++i) {
            const int d = std::abs(int(g[i]) - int(f[i]));
            worst = std::max(worst, d);
            squared += double(d) * d;
        }
    }
    cairo_surface_destroy(golden);
    const double mse = squared / (double(kW) * kH * 4);
    const double psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_LE(worst, 2) << name;
    EXPECT_GE(psnr, 45.0) << name;
}

class SceneTest : public ::testing::Test {
protected:
    sample::test::TempDir dir_;
};

TEST_F(SceneTest, CornerLayoutOverASolidBackground) {
    Scene scene;
    scene.layout(RenderLayoutKind::make_corner(
                     RenderLayoutKind::Corner{"Screen:0", "Camera:0", LayoutCorner::BottomRight}),
                 1.0);
    scene.background(
        RenderBackgroundKind::make_solid(RenderBackgroundKind::Solid{RenderColor{30, 40, 60}}),
        1.0);
    scene.track("Screen:0", RenderContentKind::Screen,
                segment(image(make_picture(dir_ / "screen.png", 400, 240, 0.1, false)), 1.0));
    scene.track("Camera:0", RenderContentKind::Camera,
                segment(image(make_picture(dir_ / "camera.png", 160, 120, 0.8, false)), 1.0, true));
    compare_with_golden(render_scene(scene, 2, 3), "corner");
}

TEST_F(SceneTest, CustomLayoutWithTransparencyOverAGradient) {
    Scene scene;
    RenderLayoutKind::Custom custom;
    custom.sources.push_back(
        RenderLayoutLayer{"Video:0", 0.05f, 0.1f, 0.5f, 0.6f, 0.1f, false, true});
    custom.sources.push_back(
        RenderLayoutLayer{"Video:1", 0.5f, 0.3f, 0.45f, 0.6f, 0.05f, false, false});
    scene.layout(RenderLayoutKind::make_custom(std::move(custom)), 1.0);
    scene.background(RenderBackgroundKind::make_gradient(RenderBackgroundKind::Gradient{
                         RenderColor{200, 40, 40}, RenderColor{20, 40, 200}}),
                     1.0);
    scene.track("Video:0", std::nullopt,
                segment(image(make_picture(dir_ / "a.png", 300, 200, 0.3, true)), 1.0));
    scene.track("Video:1", std::nullopt,
                segment(image(make_picture(dir_ / "b.png", 200, 200, 0.6, false)), 1.0));
    compare_with_golden(render_scene(scene, 0, 2), "custom");
}

TEST_F(SceneTest, ZoomedScreenWithPointerOverAPicture) {
    make_recording(dir_ / "screen.mp4", dir_ / "screen.cursor");
    Scene scene;
    scene.layout(RenderLayoutKind::make_fullscreen(RenderLayoutKind::Fullscreen{"Screen:0"}), 2.0);
    scene.background(RenderBackgroundKind::make_image(RenderBackgroundKind::Image{
                         make_picture(dir_ / "wall.png", 640, 480, 0.5, false)}),
                     2.0);
    scene.track(
        "Screen:0", RenderContentKind::Screen,
        segment(VideoSegmentKind::make_video(VideoSegmentKind::Video{
                    (dir_ / "screen.mp4").string(), (dir_ / "screen.cursor").string(), true}),
                2.0));
    scene.zoom(1.6f, std::nullopt, 0.1, 2.0);
    compare_with_golden(render_scene(scene, 8, 4), "zoom_pointer");
}

TEST_F(SceneTest, FramesAreTheSameForAnyThreadCount) {
    make_recording(dir_ / "screen.mp4", dir_ / "screen.cursor");
    Scene scene;
    scene.layout(RenderLayoutKind::make_corner(
                     RenderLayoutKind::Corner{"Screen:0", "Camera:0", LayoutCorner::TopLeft}),
                 2.0);
    scene.background(RenderBackgroundKind::make_gradient(RenderBackgroundKind::Gradient{
                         RenderColor{255, 200, 0}, RenderColor{0, 60, 120}}),
                     2.0);
    scene.track(
        "Screen:0", RenderContentKind::Screen,
        segment(VideoSegmentKind::make_video(VideoSegmentKind::Video{
                    (dir_ / "screen.mp4").string(), (dir_ / "screen.cursor").string(), true}),
                2.0));
    scene.track("Camera:0", RenderContentKind::Camera,
                segment(image(make_picture(dir_ / "camera.png", 160, 120, 0.7, true)), 2.0, true));
    scene.zoom(2.0f, std::nullopt, 0.0, 2.0);
    for (int last : {0, 5}) {
        const auto one = render_scene(scene, last, 1);
        const auto eight = render_scene(scene, last, 8);
        ASSERT_FALSE(one.empty());
        EXPECT_TRUE(one == eight) << "frame " << last;
    }
}

}  // namespace
}  // namespace velmora::render
