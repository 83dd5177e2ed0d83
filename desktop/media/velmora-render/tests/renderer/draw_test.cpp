// Drawing: probes of the background and layer paints, shadow and motion blur against
// brute-force references, and frames that do not depend on the thread count.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "velmora/log/capture.hpp"
#include "velmora/render/pipeline.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::render {
namespace {

using sample::test::MemoryVideoSample;

struct Pixel {
    int b, g, r, a;
};

Pixel pixel(const Canvas& canvas, int x, int y) {
    const std::uint8_t* p = canvas.data() + std::size_t(y) * canvas.stride() + std::size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A BGRA picture from a function of the pixel (premultiplied, as decoded video is).
sample::VideoSamplePtr picture(std::uint32_t w, std::uint32_t h,
                               const std::function<Pixel(int, int)>& f,
                               sample::VideoSampleFormat format = sample::VideoSampleFormat::BGRA) {
    std::vector<std::byte> bytes(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const Pixel p = f(int(x), int(y));
            std::byte* out = bytes.data() + (std::size_t(y) * w + x) * 4;
            const bool rgba = format == sample::VideoSampleFormat::RGBA;
            out[0] = std::byte(rgba ? p.r : p.b);
            out[1] = std::byte(p.g);
            out[2] = std::byte(rgba ? p.b : p.r);
            out[3] = std::byte(p.a);
        }
    }
    return std::make_shared<MemoryVideoSample>(
        w, h, sample::Time{0, 1}, format,
        std::vector<MemoryVideoSample::Plane>{{std::move(bytes), w * 4}});
}

RenderTimeline background_timeline(RenderBackgroundKind kind) {
    RenderTimeline timeline;
    RenderBackgroundTrack track;
    track.segments.push_back(
        model::Shared<RenderBackgroundSegment>(RenderBackgroundSegment{kind, 0.0, 10.0}));
    timeline.background = model::Shared<RenderBackgroundTrack>(std::move(track));
    return timeline;
}

TEST(Background, GradientRunsCornerToCorner) {
    Canvas canvas(192, 108, 4);
    const auto kind = RenderBackgroundKind::make_gradient(
        RenderBackgroundKind::Gradient{RenderColor{255, 0, 0}, RenderColor{0, 0, 255}});
    FrameContext context;
    context.timeline = background_timeline(kind);
    FrameState frame;
    frame.backgrounds.push_back({kind, nullptr});
    ASSERT_TRUE(render_background(context, frame, canvas).ok());
    const Pixel tl = pixel(canvas, 0, 0), br = pixel(canvas, 191, 107);
    EXPECT_GE(tl.r, 250);
    EXPECT_LE(tl.b, 5);
    EXPECT_GE(br.b, 250);
    EXPECT_LE(br.r, 5);
    EXPECT_EQ(tl.a, 255);
}

TEST(Background, MissingPictureOrSegmentIsOpaqueBlack) {
    log::LogCapture logs;
    Canvas canvas(16, 16, 1);
    canvas.fill(0xFFFFFFFFu);
    const auto kind = RenderBackgroundKind::make_image(RenderBackgroundKind::Image{"/no/such.png"});
    FrameContext context;
    context.timeline = background_timeline(kind);
    FrameState frame;
    frame.backgrounds.push_back({kind, nullptr});
    ASSERT_TRUE(render_background(context, frame, canvas).ok());
    EXPECT_EQ(pixel(canvas, 8, 8).a, 255);
    EXPECT_EQ(pixel(canvas, 8, 8).r, 0);
    EXPECT_TRUE(
        logs.contains(log::Level::Warn, "No sample found for background image when rendering"));
    canvas.fill(0xFFFFFFFFu);
    frame.time = 20.0;  // no segment
    ASSERT_TRUE(render_background(context, frame, canvas).ok());
    EXPECT_EQ(pixel(canvas, 3, 3).g, 0);
}

TEST(Background, PictureIsCoverCroppedAndCleared) {
    // 400 × 300 on 192 × 108: the crop keeps rows 37.5 to 262.5, so the red top and blue bottom
    // bands (37 rows each) never show; the half-transparent middle shows over black.
    Canvas canvas(192, 108, 3);
    canvas.fill(0xFFFFFFFFu);
    auto image = picture(400, 300, [](int, int y) {
        if (y < 37) return Pixel{0, 0, 255, 255};
        if (y >= 263) return Pixel{255, 0, 0, 255};
        return Pixel{0, 64, 0, 128};
    });
    const auto kind = RenderBackgroundKind::make_image(RenderBackgroundKind::Image{"p.png"});
    FrameContext context;
    context.timeline = background_timeline(kind);
    FrameState frame;
    frame.backgrounds.push_back({kind, image});
    ASSERT_TRUE(render_background(context, frame, canvas).ok());
    for (int y : {0, 54, 107}) {
        const Pixel p = pixel(canvas, 96, y);
        EXPECT_LE(p.r, 2) << y;
        EXPECT_LE(p.b, 2) << y;
        EXPECT_NEAR(p.g, 64, 2) << y;
        EXPECT_EQ(p.a, 255) << y;  // cleared to opaque black first, not the white before
    }
}

TEST(LayerPaint, RefusesWhatItCannotDraw) {
    auto nv12 = sample::test::grey_nv12_frame(4, 4, sample::Time{0, 1});
    EXPECT_EQ(make_layer_paint(nv12, {}).error().message(), "NV12 format is not supported");
    auto empty = std::make_shared<MemoryVideoSample>(4, 4, sample::Time{0, 1},
                                                     sample::VideoSampleFormat::BGRA,
                                                     std::vector<MemoryVideoSample::Plane>{});
    EXPECT_EQ(make_layer_paint(empty, {}).error().message(), "No sample planes found");
    auto short_plane = std::make_shared<MemoryVideoSample>(
        4, 4, sample::Time{0, 1}, sample::VideoSampleFormat::BGRA,
        std::vector<MemoryVideoSample::Plane>{{std::vector<std::byte>(40), 16}});
    EXPECT_EQ(make_layer_paint(short_plane, {}).error().message(),
              "Unable to create image from data");
}

TEST(LayerPaint, MirroredPictureAndRgbaInPlace) {
    for (auto format : {sample::VideoSampleFormat::BGRA, sample::VideoSampleFormat::RGBA}) {
        Canvas canvas(40, 20, 2);
        canvas.fill(0);
        // Left half red, right half green.
        auto image = picture(
            20, 10,
            [](int x, int) {
                return x < 10 ? Pixel{0, 0, 255, 255} : Pixel{0, 255, 0, 255};
            },
            format);
        LayerPaintParams params;
        params.destination = RectF{0, 0, 40, 20};
        params.mirrored = true;
        auto paint = make_layer_paint(image, params);
        ASSERT_TRUE(paint.ok());
        canvas.draw_rect(paint.value(), 0.0f);
        // The source's left edge lands on the destination's right edge (the outermost column
        // is blended with the transparent outside of the picture).
        EXPECT_GE(pixel(canvas, 37, 10).r, 250);
        EXPECT_LE(pixel(canvas, 37, 10).g, 5);
        EXPECT_GE(pixel(canvas, 2, 10).g, 250);
        EXPECT_LE(pixel(canvas, 2, 10).r, 5);
        EXPECT_LT(pixel(canvas, 39, 10).a, 255);
    }
}

TEST(LayerPaint, EmptyOrNonFiniteShapesDrawNothing) {
    Canvas canvas(20, 20, 1);
    canvas.fill(0xFF102030u);
    auto image = picture(8, 8, [](int, int) { return Pixel{255, 255, 255, 255}; });
    const RectF shapes[] = {{5, 5, 5, 5}, {5, 5, 2, 9}, {0, 0, NAN, 10}, {0, 0, INFINITY, 10}};
    for (const auto& dest : shapes) {
        LayerPaintParams params;
        params.destination = dest;
        params.shadow = true;
        auto paint = make_layer_paint(image, params);
        ASSERT_TRUE(paint.ok());
        canvas.draw_rect(paint.value(), 2.0f, 0.0f);
        canvas.draw_rect(paint.value(), 2.0f, NAN);
    }
    LayerPaintParams zero_source;
    zero_source.source = RectF{0, 0, 0, 0};
    zero_source.destination = RectF{0, 0, 20, 20};
    canvas.draw_rect(make_layer_paint(image, zero_source).value(), 0.0f);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) ASSERT_EQ(pixel(canvas, x, y).g, 0x20) << x << "," << y;
    }
}

// Alpha of the drawn layer (no effects) over a transparent canvas.
std::vector<double> drawn_alpha(const LayerPaint& base, int w, int h, float radius) {
    Canvas canvas(w, h, 2);
    canvas.fill(0);
    LayerPaint plain = base;
    plain.shadow = false;
    plain.motion_blur = false;
    canvas.draw_rect(plain, radius);
    std::vector<double> alpha(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) alpha[std::size_t(y) * w + x] = pixel(canvas, x, y).a / 255.0;
    }
    return alpha;
}

void expect_shadow_matches_brute_force(const LayerPaint& paint, float radius) {
    const int w = 200, h = 160;
    const auto alpha = drawn_alpha(paint, w, h, radius);
    Canvas canvas(w, h, 3);
    canvas.fill(0);
    canvas.draw_rect(paint, radius);
    // Brute force: the 2-D Gaussian of the drawn alpha, moved by (0, 20), at 100/255.
    const double sigma = 20.0;
    const int r = 60;
    int worst = 0;
    for (int y = 0; y < h; y += 3) {
        for (int x = 0; x < w; x += 3) {
            if (alpha[std::size_t(y) * w + x] > 0) continue;  // outside the picture only
            double sum = 0, norm = 0;
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx) {
                    const double g = std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
                    norm += g;
                    const int sx = x - dx, sy = y - 20 - dy;
                    if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                    sum += g * alpha[std::size_t(sy) * w + sx];
                }
            }
            const int expected = static_cast<int>(std::lround(sum / norm * 100.0));
            worst = std::max(worst, std::abs(expected - pixel(canvas, x, y).a));
        }
    }
    EXPECT_LE(worst, 2);
}

TEST(Effects, ShadowMatchesABruteForceGaussian) {
    LayerPaintParams params;
    params.destination = RectF{60, 30, 140, 90};
    params.shadow = true;
    // Opaque decoded video: the closed form.
    auto opaque = make_layer_paint(picture(40, 30,
                                           [](int, int) {
                                               return Pixel{90, 90, 90, 255};
                                           }),
                                   params);
    ASSERT_TRUE(opaque.ok());
    ASSERT_TRUE(opaque.value().opaque);
    expect_shadow_matches_brute_force(opaque.value(), 18.0f);
    // A still picture with transparency: the separable Gaussian of its alpha.
    auto still = make_layer_paint(
        still_frame(StillImage{std::make_shared<const std::vector<std::uint8_t>>([] {
                                   std::vector<std::uint8_t> px(40 * 30 * 4, 0);
                                   for (int i = 0; i < 40 * 30; ++i) {
                                       const std::uint8_t a = (i % 40) < 20 ? 255 : 100;
                                       px[i * 4 + 0] = px[i * 4 + 1] = px[i * 4 + 2] = a / 2;
                                       px[i * 4 + 3] = a;
                                   }
                                   return px;
                               }()),
                               40, 30}),
        params);
    ASSERT_TRUE(still.ok());
    ASSERT_FALSE(still.value().opaque);
    expect_shadow_matches_brute_force(still.value(), 6.0f);
}

TEST(Effects, MotionBlurMatchesTwentyBilinearSamples) {
    const int w = 160, h = 100;
    LayerPaintParams params;
    params.destination = RectF{50, 30, 110, 70};
    params.motion_blur = true;
    params.previous = RectF{30, 25, 100, 70};
    auto paint = make_layer_paint(picture(30, 20,
                                          [](int x, int y) {
                                              return Pixel{x * 8, y * 12, 200, 255};
                                          }),
                                  params);
    ASSERT_TRUE(paint.ok());
    std::vector<double> layer[4];
    {
        Canvas plain(w, h, 1);
        plain.fill(0);
        LayerPaint p = paint.value();
        p.motion_blur = false;
        plain.draw_rect(p, 5.0f);
        for (int c = 0; c < 4; ++c) layer[c].resize(std::size_t(w) * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Pixel px = pixel(plain, x, y);
                const int v[4] = {px.b, px.g, px.r, px.a};
                for (int c = 0; c < 4; ++c) layer[c][std::size_t(y) * w + x] = v[c];
            }
        }
    }
    Canvas canvas(w, h, 4);
    canvas.fill(0);
    canvas.draw_rect(paint.value(), 5.0f);
    auto sample_at = [&](int c, double fx, double fy) {
        const double x0 = std::floor(fx - 0.5), y0 = std::floor(fy - 0.5);
        const double tx = fx - 0.5 - x0, ty = fy - 0.5 - y0;
        double sum = 0;
        for (int j = 0; j < 2; ++j) {
            for (int i = 0; i < 2; ++i) {
                const int sx = int(x0) + i, sy = int(y0) + j;
                if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                sum += (i ? tx : 1 - tx) * (j ? ty : 1 - ty) * layer[c][std::size_t(sy) * w + sx];
            }
        }
        return sum;
    };
    int worst = 0;
    for (int y = 0; y < h; y += 2) {
        for (int x = 0; x < w; x += 2) {
            const double px = x + 0.5, py = y + 0.5;
            const double prev_x = (px - 50) / 60 * 70 + 30, prev_y = (py - 30) / 40 * 45 + 25;
            const double mx = px - prev_x, my = py - prev_y;
            const Pixel got = pixel(canvas, x, y);
            const int channels[4] = {got.b, got.g, got.r, got.a};
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (int k = 0; k < 20; ++k) {
                    const double power = 1.0 - 0.75 * k / 20.0;
                    sum += sample_at(c, px + mx * power, py + my * power);
                }
                worst = std::max(worst, std::abs(int(std::lround(sum / 20)) - channels[c]));
            }
        }
    }
    EXPECT_LE(worst, 2);
}

}  // namespace
}  // namespace velmora::render
