#include <gtest/gtest.h>

#include "velmora/model/json.hpp"
#include "velmora/sample/testing.hpp"
#include "velmora/thumbnail/thumbnail.hpp"

namespace velmora::thumbnail {
namespace {

namespace st = sample::test;

TEST(Thumbnail, FitTouchesTheBoxOnOneSide) {
    struct Case {
        std::uint32_t w, h;
        FittedSize out;
    } cases[] = {{1920, 1080, {400, 225}},
                 {1080, 1920, {225, 400}},
                 {500, 500, {400, 400}},
                 {100, 50, {400, 200}},
                 // Narrow pictures keep at least one pixel on the short side.
                 {1, 2000, {1, 400}},
                 {2000, 1, {400, 1}}};
    for (const auto& c : cases) EXPECT_EQ(fit_size(c.w, c.h, 400, 400), c.out) << c.w << "x" << c.h;
    EXPECT_TRUE(is_picture_path("a/shot.JPG"));
    EXPECT_TRUE(is_picture_path("shot.webp"));
    EXPECT_FALSE(is_picture_path("clip.mov"));
    EXPECT_FALSE(is_picture_path("clip"));
}

TEST(Thumbnail, FramesBecomeRgbWithinTheirPlane) {
    std::vector<std::byte> bgra = {std::byte(10), std::byte(20), std::byte(30), std::byte(255),
                                   std::byte(1),  std::byte(2),  std::byte(3),  std::byte(4)};
    st::MemoryVideoSample frame(2, 1, {0, 30}, sample::VideoSampleFormat::BGRA, {{bgra, 8}});
    auto rgb = rgb_from_video_sample(frame);
    ASSERT_TRUE(rgb.ok());
    EXPECT_EQ(rgb->pixels, (std::vector<std::uint8_t>{30, 20, 10, 3, 2, 1}));
    st::MemoryVideoSample rgba(2, 1, {0, 30}, sample::VideoSampleFormat::RGBA, {{bgra, 8}});
    EXPECT_EQ(rgb_from_video_sample(rgba)->pixels,
              (std::vector<std::uint8_t>{10, 20, 30, 1, 2, 3}));
    EXPECT_EQ(rgb_from_video_sample(*st::grey_nv12_frame(2, 2, {0, 30})).error().message(),
              "Unsupported format: NV12");
    st::MemoryVideoSample short_plane(2, 2, {0, 30}, sample::VideoSampleFormat::BGRA, {{bgra, 8}});
    EXPECT_FALSE(rgb_from_video_sample(short_plane).ok());
}

TEST(Thumbnail, PicturesAndVideosBecomeFittedJpegs) {
    st::TempDir dir;
    const auto d = dir.path().string();
    ASSERT_EQ(
        std::system(
            ("ffmpeg -v error -f lavfi -i testsrc=size=1920x1080 -frames:v 1 '" + d +
             "/shot.PNG' && "
             "ffmpeg -v error -f lavfi -i testsrc=size=160x90:rate=10:duration=3 -c:v mpeg4 '" +
             d +
             "/clip.mp4' && "
             "ffmpeg -v error -f lavfi -i sine=duration=1 '" +
             d + "/tone.wav'")
                .c_str()),
        0);
    // The video's frames come at most 120 wide: 160x90 becomes 120x67, fitted to 400x223.
    struct Case {
        const char* name;
        double time;
        std::uint32_t height;
    } cases[] = {{"shot.PNG", 0, 225}, {"clip.mp4", 0, 223}, {"clip.mp4", 2.0, 223}};
    for (const auto& c : cases) {
        auto t = build_thumbnail({.path = dir / c.name, .time = c.time});
        ASSERT_TRUE(t.ok()) << c.name << ": " << t.error().full_text();
        EXPECT_EQ(t->width, 400u);
        EXPECT_EQ(t->height, c.height);
        ASSERT_GT(t->bytes.size(), 2u);
        EXPECT_EQ(t->bytes[0], 0xFF);
        EXPECT_EQ(t->bytes[1], 0xD8);
    }
    EXPECT_EQ(build_thumbnail({.path = dir / "tone.wav"}).error().message(),
              "no video sample found");
}

TEST(Thumbnail, NarrowAndOversizedPictures) {
    st::TempDir dir;
    const auto d = dir.path().string();
    ASSERT_EQ(
        std::system(("ffmpeg -v error -f lavfi -i 'color=size=2x2000,format=rgb24,crop=1:2000:0:0' "
                     "-frames:v 1 '" +
                     d +
                     "/tall.png' && ffmpeg -v error -f lavfi -i testsrc=size=8192x16:rate=10 "
                     "-frames:v 2 -c:v libx264 -pix_fmt yuv420p '" +
                     d + "/wide.mp4'")
                        .c_str()),
        0);
    struct Case {
        const char* name;
        FittedSize size;
    } cases[] = {{"tall.png", {1, 400}},
                 // Decoded at most 120 wide: 119x1, fitted to 400x3.
                 {"wide.mp4", {400, 3}}};
    for (const auto& c : cases) {
        auto t = build_thumbnail({.path = dir / c.name});
        ASSERT_TRUE(t.ok()) << c.name << ": " << t.error().full_text();
        EXPECT_EQ((FittedSize{t->width, t->height}), c.size) << c.name;
    }

    // A PNG whose header claims 16000x16000 is refused by its header, before its pixels are
    // allocated.
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto put32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(std::uint8_t(v >> shift));
    };
    const std::uint8_t ihdr[] = {'I',  'H',  'D',  'R',  0x00, 0x00, 0x3e, 0x80, 0x00,
                                 0x00, 0x3e, 0x80, 0x08, 0x02, 0x00, 0x00, 0x00};
    put32(13);
    png.insert(png.end(), std::begin(ihdr), std::end(ihdr));
    put32(0x4a1d2b2b);  // the chunk's checksum is not checked before the size is
    put32(0);
    for (char ch : std::string("IEND")) png.push_back(std::uint8_t(ch));
    put32(0xae426082);
    const auto huge = dir / "huge.png";
    FILE* f = std::fopen(huge.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
    EXPECT_FALSE(build_thumbnail({.path = huge}).ok());
}

TEST(Thumbnail, JsonForm) {
    const std::string text = R"({"format":"Jpeg","bytes":[255,216],"width":1,"height":2})";
    auto t = model::read_json<Thumbnail>(text, model::ReadPath::Value);
    ASSERT_TRUE(t.ok());
    std::string out;
    json::Writer w(out, json::Writer::Style::Compact);
    write(w, *t);
    EXPECT_EQ(out, text);
    EXPECT_EQ(model::read_json<Thumbnail>("1", model::ReadPath::Value).error().message(),
              "invalid type: integer `1`, expected struct Thumbnail");
    EXPECT_EQ(
        model::read_json<ThumbnailFormat>(R"("Png")", model::ReadPath::Value).error().message(),
        "unknown variant `Png`, expected `Jpeg`");
}

}  // namespace
}  // namespace velmora::thumbnail
