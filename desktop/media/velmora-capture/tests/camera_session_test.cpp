#include <gtest/gtest.h>

#include "session_support.hpp"
#include "velmora/capture/camera.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::capture {
namespace {

using namespace std::chrono_literals;
using sample::VideoSampleFormat;
using test::Collector;
constexpr auto NV12 = VideoSampleFormat::NV12;
constexpr auto BGRA = VideoSampleFormat::BGRA;
constexpr auto RGBA = VideoSampleFormat::RGBA;

CameraCandidate mode(std::uint32_t code, std::uint32_t w, std::uint32_t h, float rate) {
    return {code, w, h, rate, true, {}};
}

TEST(CameraConfigurationTest, RankingPicksTheNearestSizeAndRate) {
    struct Case {
        std::vector<CameraCandidate> candidates;
        std::optional<CameraResolution> resolution;
        std::optional<float> rate;
        std::size_t winner;
    };
    auto a = mode(kFourccNV12, 1280, 720, 30);
    auto b = mode(kFourccNV12, 1920, 1080, 15);
    auto c = mode(kFourccNV12, 1920, 1080, 30);
    auto d = mode(kFourccNV12, 1280, 720, 30);
    auto e = mode(kFourccNV12, 1920, 1080, 60);
    auto nan = mode(kFourccNV12, 1920, 1080, NAN);
    for (const auto& t : std::vector<Case>{
             {{a, b, c}, std::nullopt, std::nullopt, 2},          // 1000, 150, 0
             {{d, e}, CameraResolution{1280, 720}, 60.0f, 0},     // 300 against 1000
             {{a, mode(kFourccYUYV, 1280, 720, 30)}, {}, {}, 0},  // ties keep the order
             {{nan, a}, std::nullopt, std::nullopt, 1}}) {        // no number comes last
        auto winner = rank_camera_configurations(t.candidates, t.resolution, t.rate);
        ASSERT_TRUE(winner);
        const auto& want = t.candidates[t.winner];
        EXPECT_EQ(display_text(*winner), display_text(want));
        EXPECT_EQ(winner->fourcc, want.fourcc);
    }
    EXPECT_EQ(rank_camera_configurations({}, {}, {}).error().chain_text(),
              "No configurations available");
}

// A driver's interval with a zero in it has no rate; it must not become a candidate.
TEST(CameraConfigurationTest, ModesBecomeCandidatesWithTheirRate) {
    auto candidates = camera_candidates({{kFourccNV12, 1280, 720, 1, 30},
                                         {kFourccNV12, 1280, 720, 0, 30},
                                         {kFourccNV12, 1280, 720, 1, 0},
                                         {kFourccYUYV, 1920, 1080, 1001, 30000}});
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(display_text(candidates[0]), "1280x720@30 NV12");
    EXPECT_EQ(candidates[1].fourcc, kFourccYUYV);
    EXPECT_NEAR(candidates[1].frame_rate, 29.97, 0.01);
}

TEST(CameraConfigurationTest, AcceptedNativeModesFirstElseAConvertedCapture) {
    struct Case {
        std::string name;
        std::vector<CameraCandidate> candidates;
        std::vector<VideoSampleFormat> formats;
        std::string chosen;  // display form, or the error
        bool native;
    };
    for (const auto& t :
         std::vector<Case>{{"only NV12 ranked",
                            {mode(kFourccMJPG, 1920, 1080, 30), mode(kFourccNV12, 1280, 720, 30)},
                            {NV12, BGRA, RGBA},
                            "1280x720@30 NV12",
                            true},
                           {"XR24 is BGRA",
                            {mode(kFourccXR24, 640, 480, 30)},
                            {NV12, BGRA},
                            "640x480@30 BGRA",
                            true},
                           {"MJPG only, converted to NV12",
                            {mode(kFourccMJPG, 1280, 720, 30), mode(kFourccMJPG, 1920, 1080, 30)},
                            {NV12, BGRA},
                            "1920x1080@30 NV12",
                            false},
                           {"YUYV before MJPG, RGBA skipped",
                            {mode(kFourccMJPG, 1920, 1080, 30), mode(kFourccYUYV, 1920, 1080, 5)},
                            {RGBA, BGRA},
                            "1920x1080@5 BGRA",
                            false},
                           {"nothing to convert to",
                            {mode(kFourccMJPG, 1920, 1080, 30)},
                            {RGBA},
                            "No compatible format found",
                            false}}) {
        auto chosen = choose_camera_configuration(t.candidates, t.formats, {}, {});
        if (!chosen) {
            EXPECT_EQ(chosen.error().chain_text(), t.chosen) << t.name;
            continue;
        }
        EXPECT_EQ(display_text(*chosen), t.chosen) << t.name;
        EXPECT_EQ(chosen->native, t.native) << t.name;
    }
    // The converted capture keeps the device's own code and the rate nearest the winner's.
    auto mjpg = choose_camera_configuration(
        {mode(kFourccMJPG, 1920, 1080, 30), mode(kFourccMJPG, 1920, 1080, 24)}, {NV12}, {}, {});
    ASSERT_TRUE(mjpg);
    EXPECT_EQ(mjpg->fourcc, kFourccMJPG);
    EXPECT_EQ(mjpg->converted_to, NV12);
    EXPECT_EQ(display_text(mode(kFourccMJPG, 640, 480, 7.5f)), "640x480@7.5 MJPG");
}

class CameraSessionTest : public ::testing::Test {
protected:
    CameraSessionRequest request(SyntheticCameraOptions options,
                                 std::vector<VideoSampleFormat> formats) {
        CameraSessionRequest r;
        r.name = "synthetic";
        r.device = make_synthetic_camera(std::move(options));
        r.formats = std::move(formats);
        r.resolution = CameraResolution{64, 32};
        r.pool = sample::test::test_producer_pool();
        r.samples = [s = samples_](sample::VideoSamplePtr v) { return s->push(std::move(v)); };
        r.errors = [s = errors_](const Error& e) -> Status {
            s->push(e.chain_text());
            return {};
        };
        return r;
    }

    // Shared with the sinks: a session thread may still deliver after the test body.
    std::shared_ptr<Collector<sample::VideoSamplePtr>> samples_ =
        std::make_shared<Collector<sample::VideoSamplePtr>>();
    std::shared_ptr<Collector<std::string>> errors_ = std::make_shared<Collector<std::string>>();
};

std::uint8_t byte_at(std::span<const std::byte> bytes, std::size_t i) {
    return std::to_integer<std::uint8_t>(bytes[i]);
}

TEST_F(CameraSessionTest, NativeAndConvertedFramesReachTheSink) {
    struct Case {
        std::uint32_t code;
        std::vector<VideoSampleFormat> formats;
        bool native;
    };
    for (const auto& t :
         std::vector<Case>{{kFourccNV12, {NV12, BGRA}, true}, {kFourccYUYV, {RGBA, NV12}, false}}) {
        auto samples = std::make_shared<Collector<sample::VideoSamplePtr>>();
        SyntheticCameraOptions o;
        o.modes = {mode(t.code, 64, 32, 100)};
        auto r = request(o, t.formats);
        r.samples = [samples](sample::VideoSamplePtr s) { return samples->push(std::move(s)); };
        auto session = create_camera_session(std::move(r));
        ASSERT_TRUE(session) << session.error().chain_text();
        ASSERT_TRUE(session->start());
        ASSERT_TRUE(samples->wait_for(3));
        auto items = samples->items();
        auto s = items[1];
        EXPECT_EQ(s->width(), 64u);
        EXPECT_EQ(s->height(), 32u);
        EXPECT_LT(items[0]->time().value, items[1]->time().value);
        auto data = s->data();
        EXPECT_EQ(data->view()->format(), NV12);
        auto planes = data->view()->planes();
        ASSERT_EQ(planes.size(), 2u);
        EXPECT_EQ(planes[0].data.size(), 64u * 32);
        EXPECT_EQ(planes[1].data.size(), 64u * 16);
        EXPECT_EQ(planes[0].bytes_per_row, 64u);
        auto shared = data->shared();
        ASSERT_TRUE(shared);
        EXPECT_EQ(shared->planes[1].offset, 64u * 32);
        // The moving ramp: luma steps by one per column; chroma stays grey.
        int step = int(byte_at(planes[0].data, 11)) - int(byte_at(planes[0].data, 10));
        EXPECT_NEAR(step, 1, 1);
        EXPECT_NEAR(byte_at(planes[1].data, 20), 128, 2);
    }
}

TEST_F(CameraSessionTest, ABottomUpFrameIsFlippedWhileCopied) {
    SyntheticCameraOptions o;
    o.modes = {mode(kFourccXR24, 1920, 4, 100)};
    o.bottom_up = true;
    auto r = request(o, {BGRA});
    r.resolution = CameraResolution{1920, 4};
    auto session = create_camera_session(std::move(r));
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->start());
    ASSERT_TRUE(samples_->wait_for(1));
    auto planes = samples_->items()[0]->data()->view()->planes();
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_EQ(planes[0].bytes_per_row, 7680u);  // delivered with a stride of -7680
    for (std::size_t row = 0; row < 4; ++row) {
        EXPECT_EQ(byte_at(planes[0].data, row * 7680), row);
    }
}

TEST_F(CameraSessionTest, ShortFramesAreDroppedAndAVanishedDeviceEndsWithOneError) {
    log::LogCapture logs;
    SyntheticCameraOptions o;
    o.modes = {mode(kFourccNV12, 64, 32, 200)};
    o.short_by = 1;
    o.fail_after = 5;
    auto session = create_camera_session(request(o, {NV12}));
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->start());
    ASSERT_TRUE(errors_->wait_for(1));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(errors_->items(), std::vector<std::string>{"Failed to read frame: No such device"});
    EXPECT_EQ(samples_->size(), 0u);
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "Dropped a camera frame of 3071 bytes; 3072 were expected"));
    EXPECT_TRUE(logs.contains(
        log::Level::Error, "Failed to run camera capture: Failed to read frame: No such device"));
    EXPECT_FALSE(session->start());
}

TEST_F(CameraSessionTest, CreationFailuresAndARelease) {
    SyntheticCameraOptions o;
    o.modes = {mode(kFourccMJPG, 64, 32, 30)};
    auto refused = create_camera_session(request(o, {RGBA}));
    EXPECT_EQ(refused.error().chain_text(),
              "Failed to create camera from source: synthetic: Failed to configure format for "
              "camera. This may be due to the camera not supporting the requested format: No "
              "compatible format found");
    // Released before its start: the thread fails and reports it.
    o.modes = {mode(kFourccNV12, 64, 32, 30)};
    { ASSERT_TRUE(create_camera_session(request(o, {NV12}))); }
    ASSERT_TRUE(errors_->wait_for(1));
    EXPECT_EQ(errors_->items()[0], "The camera session was released before its start");
}

}  // namespace
}  // namespace velmora::capture
