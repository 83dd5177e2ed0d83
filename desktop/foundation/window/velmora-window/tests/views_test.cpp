// The video views: channel bookkeeping, pushes, the layout of slots and the drawn pixels, on
// surfaces without a window.

#include <gtest/gtest.h>

#include <cstring>

#include "velmora/sample/testing.hpp"
#include "velmora/window/surface.hpp"

namespace velmora::window {
namespace {

using sample::VideoSampleFormat;
using sample::test::MemoryVideoSample;
using Plane = MemoryVideoSample::Plane;

sample::VideoSamplePtr frame(std::uint32_t w, std::uint32_t h, VideoSampleFormat format,
                             std::vector<Plane> planes) {
    return std::make_shared<MemoryVideoSample>(w, h, time::Time{0, 1}, format, std::move(planes));
}

Plane filled(std::size_t bytes, std::uint32_t bytes_per_row, std::uint8_t value) {
    return {std::vector<std::byte>(bytes, std::byte(value)), bytes_per_row};
}

// An NV12 frame of one colour.
sample::VideoSamplePtr solid_nv12(std::uint32_t w, std::uint32_t h, std::uint8_t y, std::uint8_t u,
                                  std::uint8_t v) {
    Plane chroma{std::vector<std::byte>(std::size_t(w / 2) * 2 * (h / 2)), (w / 2) * 2};
    for (std::size_t i = 0; i < chroma.bytes.size(); i += 2) {
        chroma.bytes[i] = std::byte(u);
        chroma.bytes[i + 1] = std::byte(v);
    }
    return frame(w, h, VideoSampleFormat::NV12, {filled(std::size_t(w) * h, w, y), chroma});
}

// An RGBA frame from 32-bit pixels given as 0xRRGGBBAA.
sample::VideoSamplePtr rgba(std::uint32_t w, std::uint32_t h, std::vector<std::uint32_t> px) {
    Plane plane{std::vector<std::byte>(px.size() * 4), w * 4};
    for (std::size_t i = 0; i < px.size(); ++i)
        for (int c = 0; c < 4; ++c)
            plane.bytes[i * 4 + c] = std::byte((px[i] >> (24 - 8 * c)) & 0xff);
    return frame(w, h, VideoSampleFormat::RGBA, {plane});
}

FramebufferView view(std::string channel, double x, double y, double w, double h,
                     std::optional<SizingMode> mode = std::nullopt, bool mirrored = false) {
    return {std::move(channel), x, y, w, h, mirrored, mode};
}

// The drawn pixel as (r, g, b, a), alpha undone.
Rgba pixel(const FramebufferSurface& s, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t p = s.image().at(std::size_t(y) * s.image_width() + x);
    const auto a = std::uint8_t(p >> 24);
    auto un = [&](int shift) {
        const std::uint32_t v = (p >> shift) & 0xff;
        return std::uint8_t(a == 0 ? 0 : (v * 255 + a / 2) / a);
    };
    return {un(16), un(8), un(0), a};
}

TEST(Views, ClearColoursAndAtMostEightViews) {
    auto context = create_gpu_context();
    FramebufferSurface plain(context, false);
    plain.configure({4, 2});
    ASSERT_TRUE(plain.render().ok());
    EXPECT_EQ(pixel(plain, 3, 1), (Rgba{255, 255, 255, 255}));
    plain.set_dark(true);
    ASSERT_TRUE(plain.render().ok());
    EXPECT_EQ(pixel(plain, 0, 0), (Rgba{10, 10, 10, 255}));
    FramebufferSurface clear(context, true);
    clear.configure({4, 2});
    ASSERT_TRUE(clear.render().ok());
    EXPECT_EQ(pixel(clear, 0, 0), (Rgba{0, 0, 0, 0}));

    std::vector<FramebufferView> eight;
    for (char c = 'a'; c < 'i'; ++c) eight.push_back(view(std::string(1, c), 0, 0, 1, 1));
    ASSERT_TRUE(plain.update_views(eight).ok());
    ASSERT_TRUE(plain.render().ok());
    eight.push_back(view("z", 0, 0, 1, 1));
    Status refused = plain.update_views(eight);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "Too many framebuffer views: 9 (at most 8)");
    EXPECT_EQ(plain.views().size(), 8u);  // the old views stay

    // A zero-sized surface draws nothing and keeps its last image.
    plain.configure({0, 0});
    EXPECT_TRUE(plain.render().ok());
    EXPECT_EQ(plain.image_width(), 4u);
}

TEST(Views, ChannelsKeepBuffersOnlyWhileShown) {
    auto context = create_gpu_context();
    auto grey = sample::test::grey_nv12_frame(1281, 721, time::Time{0, 1});
    // Nobody shows "cam": skipped, nothing kept.
    ASSERT_TRUE(push_channel_data(*context, "cam", *grey).ok());
    EXPECT_TRUE(context->channel_textures().empty());

    auto first = std::make_unique<FramebufferSurface>(context, false);
    FramebufferSurface second(context, false);
    ASSERT_TRUE(first->update_views({view("cam", 0, 0, 1, 1)}).ok());
    ASSERT_TRUE(second.update_views({view("cam", 0, 0, 1, 1), view("screen", 0, 0, 1, 1)}).ok());
    EXPECT_EQ(context->channel_surfaces().at("cam"), (std::set<std::uint64_t>{0, 1}));
    ASSERT_TRUE(push_channel_data(*context, "cam", *grey).ok());
    const ChannelTextures& cam = context->channel_textures().at("cam");
    EXPECT_EQ(cam.primary.size(), 1281u * 721);
    EXPECT_EQ(cam.secondary.size(), 640u * 360 * 2);  // integer halves

    // Another size or format replaces the buffers.
    ASSERT_TRUE(push_channel_data(*context, "cam", *rgba(2, 1, {0xff0000ff, 0x00ff00ff})).ok());
    EXPECT_EQ(context->channel_textures().at("cam").format, VideoSampleFormat::RGBA);
    EXPECT_EQ(context->channel_textures().at("cam").width, 2u);

    // Releasing one of two surfaces keeps the channel; dropping its last view forgets it.
    first.reset();
    EXPECT_EQ(context->channel_surfaces().at("cam"), (std::set<std::uint64_t>{1}));
    EXPECT_TRUE(context->channel_textures().contains("cam"));
    ASSERT_TRUE(second.update_views({view("screen", 0, 0, 1, 1)}).ok());
    EXPECT_FALSE(context->channel_surfaces().contains("cam"));
    EXPECT_FALSE(context->channel_textures().contains("cam"));
}

TEST(Views, RefusedPushesChangeNothing) {
    auto context = create_gpu_context();
    FramebufferSurface surface(context, false);
    ASSERT_TRUE(surface.update_views({view("c", 0, 0, 1, 1)}).ok());
    struct Case {
        sample::VideoSamplePtr frame;
        const char* error;
    } cases[] = {
        {frame(100001, 1, VideoSampleFormat::BGRA, {}),
         "Sample width or height is too large. Width: 100001, Height: 1"},
        {frame(0, 4, VideoSampleFormat::BGRA, {}),
         "Sample width or height is zero. Width: 0, Height: 4"},
        {frame(4, 4, VideoSampleFormat::NV12, {filled(16, 4, 0)}),
         "Sample has too few planes. Format: NV12, planes: 1"},
        {frame(4, 4, VideoSampleFormat::BGRA, {filled(63, 16, 0)}),
         "Plane 0 is too short. Bytes: 63, needed: 64"},
        {frame(4, 4, VideoSampleFormat::NV12, {filled(16, 4, 0), filled(8, 2, 0)}),
         "Rows of plane 1 are shorter than the frame. Bytes per row: 2, needed: 4"},
    };
    for (const Case& c : cases) {
        Status pushed = push_channel_data(*context, "c", *c.frame);
        ASSERT_FALSE(pushed.ok()) << c.error;
        EXPECT_EQ(pushed.error().message(), c.error);
        EXPECT_TRUE(context->channel_textures().empty()) << c.error;
    }
    // Rows longer than 100000 bytes are refused with their own text; 100000 itself passes.
    Status wide = push_channel_data(
        *context, "c",
        *frame(1, 2, VideoSampleFormat::NV12, {filled(100002, 100001, 0), filled(1, 1, 0)}));
    ASSERT_FALSE(wide.ok());
    EXPECT_EQ(wide.error().message(),
              "Bytes per row is too large for luminance plane. Bytes per row: 100001");
    EXPECT_TRUE(
        push_channel_data(*context, "c",
                          *frame(1, 2, VideoSampleFormat::BGRA, {filled(100004, 100000, 0)}))
            .ok());
}

TEST(Views, SlotsFollowChannelOrderAndSizing) {
    auto context = create_gpu_context();
    FramebufferSurface surface(context, false);
    surface.configure({400, 400});
    // "B" before "A" in the list, a repeated channel keeps its later view.
    ASSERT_TRUE(surface
                    .update_views({view("b", 0, 0, 1, 1, SizingMode::Fill),
                                   view("a", 0, 0, 0.5, 0.5), view("b", 0, 0, 1, 1)})
                    .ok());
    ASSERT_TRUE(push_channel_data(*context, "b", *solid_nv12(1920, 1080, 16, 128, 128)).ok());
    auto slots = surface.layout();
    ASSERT_TRUE(slots.ok());
    ASSERT_EQ(slots->size(), 2u);
    EXPECT_EQ((*slots)[0].channel, "a");
    EXPECT_FALSE((*slots)[0].texture);  // no frame yet: the 4 x 4 stand-in, fitted as a square
    EXPECT_EQ((*slots)[0].metadata.size[0], 200.0f);
    const ViewSlot& b = (*slots)[1];
    EXPECT_TRUE(b.nv12);
    EXPECT_EQ(b.metadata.size[0], 400.0f);
    EXPECT_EQ(b.metadata.size[1], 225.0f);  // contain: fitted and centred
    EXPECT_EQ(b.metadata.position[1], 87.5f);

    ASSERT_TRUE(surface.update_views({view("b", 0, 0, 1, 1, SizingMode::Fill)}).ok());
    slots = surface.layout();
    EXPECT_FLOAT_EQ((*slots)[0].metadata.cropping[0], 0.4375f);
    EXPECT_EQ((*slots)[0].metadata.cropping[1], 0.0f);
}

TEST(Views, DrawsFramesAsTheViewShaderDoes) {
    auto context = create_gpu_context();
    FramebufferSurface surface(context, false);
    surface.configure({200, 100});
    ASSERT_TRUE(surface.update_views({view("n", 0, 0, 0.5, 1), view("r", 0.5, 0, 0.5, 1)}).ok());

    // NV12 black, white and red (limited range BT.601); the bands beside a fitted frame.
    struct Case {
        std::uint8_t y, u, v;
        Rgba expected;
    } cases[] = {{16, 128, 128, {0, 0, 0, 255}},
                 {235, 128, 128, {255, 255, 255, 255}},
                 {81, 90, 240, {255, 0, 0, 255}}};
    for (const Case& c : cases) {
        ASSERT_TRUE(push_channel_data(*context, "n", *solid_nv12(64, 16, c.y, c.u, c.v)).ok());
        ASSERT_TRUE(surface.render().ok());
        const Rgba got = pixel(surface, 50, 50);
        EXPECT_NEAR(got.r, c.expected.r, 2);
        EXPECT_NEAR(got.g, c.expected.g, 2);
        EXPECT_NEAR(got.b, c.expected.b, 2);
    }
    EXPECT_EQ(pixel(surface, 50, 2), (Rgba{246, 248, 246, 255}));  // above the fitted frame
    surface.set_dark(true);
    ASSERT_TRUE(surface.render().ok());
    EXPECT_EQ(pixel(surface, 50, 2), (Rgba{23, 23, 23, 255}));
    // "r" has no frame: transparent black over its whole fitted square.
    EXPECT_EQ(pixel(surface, 150, 50), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixel(surface, 101, 99), (Rgba{0, 0, 0, 0}));
}

TEST(Views, EdgesClampAndMirrorAfterCropping) {
    auto context = create_gpu_context();
    FramebufferSurface surface(context, true);
    surface.configure({8, 1});
    // Black then white: the outermost pixels keep their own colour (no wrap to the other edge).
    ASSERT_TRUE(surface.update_views({view("g", 0, 0, 1, 1, SizingMode::Fill)}).ok());
    ASSERT_TRUE(push_channel_data(*context, "g", *rgba(2, 1, {0x000000ff, 0xffffffff})).ok());
    ASSERT_TRUE(surface.render().ok());
    EXPECT_EQ(pixel(surface, 0, 0), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(pixel(surface, 7, 0), (Rgba{255, 255, 255, 255}));

    // Four columns red, green, blue, white in a view that keeps the middle half: mirrored,
    // its left shows blue and its right green.
    surface.configure({4, 2});
    ASSERT_TRUE(surface.update_views({view("g", 0, 0, 1, 1, SizingMode::Fill, true)}).ok());
    ASSERT_TRUE(push_channel_data(*context, "g",
                                  *rgba(4, 1, {0xff0000ff, 0x00ff00ff, 0x0000ffff, 0xffffff80}))
                    .ok());
    auto slots = surface.layout();
    EXPECT_FLOAT_EQ((*slots)[0].metadata.cropping[0], 0.5f);
    ASSERT_TRUE(surface.render().ok());
    const Rgba left = pixel(surface, 0, 0);
    const Rgba right = pixel(surface, 3, 0);
    EXPECT_GT(left.b, left.g + 100);
    EXPECT_GT(left.b, left.r + 100);
    EXPECT_GT(right.g, right.r + 100);
    EXPECT_GT(right.g, right.b + 100);
}

}  // namespace
}  // namespace velmora::window
