// Source thumbnails on a stand-in source list and screenshots, and on a private X server; the
// permission request table.

#include "tasks/source_thumbnail.hpp"

#include <png.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "tasks/request_permissions.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/sample/sample.hpp"
#include "velmora/testing/xvfb.hpp"

namespace velmora::tasks {
namespace {

class FakeSource final : public capture::CaptureSource {
public:
    FakeSource(std::string id, capture::SourceKind kind) : id_(std::move(id)), kind_(kind) {}
    std::string id() const override { return id_; }
    std::string name() const override { return id_; }
    capture::SourceKind kind() const override { return kind_; }
    std::vector<capture::CameraConfiguration> supported_configurations() const override {
        return {};
    }
    bool is_default() const override { return false; }

private:
    std::string id_;
    capture::SourceKind kind_;
};

// A picture of any format with one plane (or none), its bytes as given.
class FakeShot final : public sample::VideoSample {
public:
    FakeShot(std::uint32_t w, std::uint32_t h, sample::VideoSampleFormat format,
             std::vector<std::byte> bytes, std::uint32_t stride, bool plane = true)
        : w_(w), h_(h), format_(format), bytes_(std::move(bytes)), stride_(stride), plane_(plane) {}
    std::uint32_t width() const override { return w_; }
    std::uint32_t height() const override { return h_; }
    sample::Time time() const override { return sample::Time{0, 1}; }
    std::unique_ptr<sample::VideoSampleData> data() const override {
        return std::make_unique<Data>(*this);
    }

private:
    struct View final : sample::VideoSampleView {
        const FakeShot& shot;
        explicit View(const FakeShot& s) : shot(s) {}
        sample::VideoSampleFormat format() const override { return shot.format_; }
        std::vector<sample::VideoSamplePlane> planes() const override {
            if (!shot.plane_) return {};
            return {{std::span<const std::byte>(shot.bytes_), shot.stride_}};
        }
    };
    struct Data final : sample::VideoSampleData {
        const FakeShot& shot;
        explicit Data(const FakeShot& s) : shot(s) {}
        std::unique_ptr<sample::VideoSampleView> view() const override {
            return std::make_unique<View>(shot);
        }
        std::optional<sample::SharedVideoSampleData> shared() const override {
            return std::nullopt;
        }
    };
    std::uint32_t w_, h_;
    sample::VideoSampleFormat format_;
    std::vector<std::byte> bytes_;
    std::uint32_t stride_;
    bool plane_;
};

struct Decoded {
    std::uint32_t width = 0, height = 0;
    int color_type = -1, bit_depth = 0;
    std::vector<std::uint8_t> rgb;
};

Decoded decode(const std::vector<std::uint8_t>& png) {
    Decoded out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
    out.width = image.width;
    out.height = image.height;
    out.color_type = image.format == PNG_FORMAT_RGB ? PNG_COLOR_TYPE_RGB : -2;
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr);
    return out;
}

std::vector<std::byte> pixels(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) out.push_back(std::byte(v));
    return out;
}

TEST(SourceThumbnail, ChannelOrderAndRefusedPictures) {
    using F = sample::VideoSampleFormat;
    // Two pixels with a padded row (stride 12).
    auto two = pixels({10, 20, 30, 255, 40, 50, 60, 255, 0, 0, 0, 0});
    auto bgra = screenshot_png(FakeShot(2, 1, F::BGRA, two, 12), "d");
    ASSERT_TRUE(bgra.ok()) << bgra.error().message();
    auto rgba = screenshot_png(FakeShot(2, 1, F::RGBA, two, 12), "d");
    ASSERT_TRUE(rgba.ok());
    const std::vector<std::uint8_t> signature{137, 80, 78, 71, 13, 10, 26, 10};
    EXPECT_EQ(std::vector<std::uint8_t>(bgra->begin(), bgra->begin() + 8), signature);
    Decoded b = decode(*bgra);
    EXPECT_EQ(b.color_type, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(b.rgb, (std::vector<std::uint8_t>{30, 20, 10, 60, 50, 40}));
    EXPECT_EQ(decode(*rgba).rgb, (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60}));

    struct Case {
        FakeShot shot;
        std::string error;
    };
    const Case refused[] = {
        {FakeShot(2, 1, F::NV12, two, 12), "Unsupported format: NV12"},
        {FakeShot(2, 1, F::BGRA, two, 12, false), "Unable to generate thumbnail for source d"},
        {FakeShot(2, 1, F::BGRA, two, 4), "Unable to generate thumbnail for source d"},
        // Two rows need 12 + 8 bytes.
        {FakeShot(2, 2, F::BGRA, two, 12), "Unable to generate thumbnail for source d"},
    };
    for (const Case& c : refused) {
        auto png = screenshot_png(c.shot, "d");
        ASSERT_FALSE(png.ok());
        EXPECT_EQ(png.error().message(), c.error);
    }
}

TEST(SourceThumbnail, FindsTheSourceByItsExactId) {
    std::vector<std::string> shot_of;
    ThumbnailCapture capture;
    capture.list_sources = [] {
        capture::CaptureSourceList list;
        list.push_back({std::make_shared<FakeSource>("display:1", capture::SourceKind::Display)});
        list.push_back({std::make_shared<FakeSource>("mic", capture::SourceKind::Microphone)});
        list.push_back({std::make_shared<FakeSource>("window:7", capture::SourceKind::Window)});
        return Result<capture::CaptureSourceList>(std::move(list));
    };
    capture.screenshots =
        [&](const std::vector<capture::SharedCaptureSource>& sources,
            float scale) -> Result<std::map<std::string, sample::VideoSamplePtr>> {
        EXPECT_EQ(scale, 2.0f);
        std::map<std::string, sample::VideoSamplePtr> out;
        for (const auto& s : sources) {
            shot_of.push_back(s->id());
            if (s->kind() == capture::SourceKind::Microphone)
                return Err(std::string("Source is not a NativeScreenSource"));
            // The window has just closed: no screenshot, only a log line.
            if (s->kind() == capture::SourceKind::Window) continue;
            out.emplace(s->id(), std::make_shared<FakeShot>(1, 1, sample::VideoSampleFormat::BGRA,
                                                            pixels({1, 2, 3, 255}), 4));
        }
        return out;
    };
    auto png = make_source_thumbnail("display:1", capture);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(decode(*png).rgb, (std::vector<std::uint8_t>{3, 2, 1}));
    for (auto [id, error] : {std::pair<std::string, std::string>{"Display:1", "Source not found"},
                             {"mic", "Source is not a NativeScreenSource"},
                             {"window:7", "Unable to generate thumbnail for source window:7"}}) {
        auto failed = make_source_thumbnail(id, capture);
        ASSERT_FALSE(failed.ok()) << id;
        EXPECT_EQ(failed.error().message(), error);
    }
    EXPECT_EQ(shot_of, (std::vector<std::string>{"display:1", "mic", "window:7"}));
}

// The real list and screenshots of a private X server: half the display, each time anew.
TEST(SourceThumbnail, HalfSizeStillsOfAPrivateDisplay) {
    for (auto [screen, width, height] :
         {std::tuple{"2560x1440x24", 1280u, 720u}, std::tuple{"801x601x24", 400u, 300u}}) {
        SCOPED_TRACE(screen);
        velmora::testing::Xvfb server(screen);
        if (!server.ready()) GTEST_SKIP() << "no X server";
        ::setenv("DISPLAY", server.display().c_str(), 1);
        ThumbnailCapture capture = system_thumbnail_capture();
        auto sources = capture.list_sources();
        ASSERT_TRUE(sources.ok()) << sources.error().message();
        std::string display_id;
        for (const auto& e : *sources) {
            if (e.source->kind() == capture::SourceKind::Display) display_id = e.source->id();
        }
        ASSERT_FALSE(display_id.empty());
        auto png = make_source_thumbnail(display_id, capture);
        ASSERT_TRUE(png.ok()) << png.error().message();
        Decoded d = decode(*png);
        EXPECT_EQ(d.width, width);
        EXPECT_EQ(d.height, height);
        EXPECT_EQ(d.color_type, PNG_COLOR_TYPE_RGB);
        ::unsetenv("DISPLAY");
    }
}

bool opened() {
    return true;
}
bool refused() {
    return false;
}

TEST(RequestPermissions, TableOfVariants) {
    using A = task::RequestPermissionsTaskArgs;
    const PrivacyPageOpeners openers{opened, refused, opened};
    EXPECT_TRUE(request_permission(A::Screen, openers).granted);
    EXPECT_FALSE(request_permission(A::Camera, openers).granted);
    EXPECT_TRUE(request_permission(A::Microphone, openers).granted);
    // No page and no process for accessibility.
    const PrivacyPageOpeners none{nullptr, nullptr, nullptr};
    EXPECT_TRUE(request_permission(A::Accessibility, none).granted);
    // This desktop has no privacy pages: each opener says so and answers false.
    log::LogCapture logs;
    const auto system = system_privacy_page_openers();
    EXPECT_FALSE(request_permission(A::Camera, system).granted);
    EXPECT_FALSE(request_permission(A::Screen, system).granted);
    EXPECT_FALSE(request_permission(A::Microphone, system).granted);
    EXPECT_TRUE(
        logs.contains(log::Level::Info, "No privacy settings page for camera on this system"));
}

}  // namespace
}  // namespace velmora::tasks
