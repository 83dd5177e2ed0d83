#include <gtest/gtest.h>

#include "pulse_support.hpp"
#include "session_support.hpp"
#include "velmora/capture/camera_source.hpp"
#include "velmora/capture/capture_set.hpp"
#include "velmora/capture/microphone_source.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/testing/xvfb.hpp"

namespace velmora::capture {
namespace {

using namespace std::chrono_literals;

SharedCaptureSource display_source() {
    ScreenDisplay d;
    d.id = "screen";
    d.name = "Display";
    d.device_name = "screen";
    d.width = 1920;
    d.height = 1080;
    return std::make_shared<NativeScreenSource>(d);
}

SharedCaptureSource window_source(std::uint32_t xid) {
    return std::make_shared<NativeScreenSource>(ScreenWindow{std::to_string(xid), "window", xid});
}

SharedCaptureSource synthetic_camera() {
    return std::make_shared<NativeCameraSource>(kSyntheticCameraId, kSyntheticCameraName, "",
                                                std::vector<CameraConfiguration>{}, true);
}

// Waits for the first packet of a receiver (false after two seconds without one).
template <typename T>
std::optional<T> first_packet(runtime::BroadcastReceiver<T>& rx) {
    for (int i = 0; i < 200; ++i) {
        if (auto got = rx.try_recv()) {
            if (auto* v = std::get_if<T>(&*got)) return *v;
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

class CaptureSetTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(xvfb_.ready()); }
    CaptureOptions options() {
        auto o = default_capture_options();
        o.display = xvfb_.display();
        return o;
    }
    testing::Xvfb xvfb_{"1920x1080x24"};
};

TEST_F(CaptureSetTest, AnEmptySetHasOnlyTheCursorAndStartsAndStops) {
    auto set = create_capture_set(options());
    ASSERT_TRUE(set) << set.error().chain_text();
    EXPECT_EQ((*set)->session_count(), 0u);
    EXPECT_TRUE((*set)->start());
    EXPECT_TRUE((*set)->stop());
}

TEST_F(CaptureSetTest, EveryKindDeliversOnItsOwnChannel) {
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.ready());
    auto o = options();
    o.formats = {VideoSampleFormat::NV12, VideoSampleFormat::BGRA};
    o.screen_sources.push_back({display_source(), ScreenCaptureRegion{100, 50, 640, 480}});
    o.camera_sources.push_back({synthetic_camera(), 30.0f, CameraResolution{1280, 720}});
    o.microphone_sources.push_back({std::make_shared<NativeMicrophoneSource>(
        "velmora_mic", "Test microphone", std::vector<SupportedConfig>{{2, 48000}}, true)});
    auto set = create_capture_set(std::move(o));
    ASSERT_TRUE(set) << set.error().chain_text();
    auto errors = (*set)->subscribe_capture_errors();
    auto mics = (*set)->subscribe_microphone_samples();
    auto cameras = (*set)->subscribe_camera_samples();
    auto screens = (*set)->subscribe_screen_samples();
    ASSERT_TRUE((*set)->start());

    auto screen = first_packet(screens);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->source->id(), "screen");
    const auto& frame = std::get<VideoSamplePtr>(screen->sample);
    EXPECT_EQ(frame->width(), 640u);
    EXPECT_EQ(frame->data()->view()->format(), VideoSampleFormat::BGRA);

    auto camera = first_packet(cameras);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->source->id(), kSyntheticCameraId);
    EXPECT_EQ(std::get<VideoSamplePtr>(camera->sample)->data()->view()->format(),
              VideoSampleFormat::NV12);

    auto mic = first_packet(mics);
    ASSERT_TRUE(mic);
    EXPECT_EQ(std::get<AudioSamplePtr>(mic->sample)->sample_rate(), 48000u);

    EXPECT_TRUE((*set)->stop());
    EXPECT_FALSE(errors.try_recv().has_value());
}

TEST_F(CaptureSetTest, AFailingSecondCameraReleasesTheFirst) {
    log::LogCapture logs;
    auto o = options();
    o.formats = {VideoSampleFormat::NV12};
    o.camera_sources.push_back({synthetic_camera(), {}, {}});
    o.camera_sources.push_back(
        {std::make_shared<NativeCameraSource>("missing", "Missing", "/nonexistent/video9",
                                              std::vector<CameraConfiguration>{}, false),
         {},
         {}});
    auto set = create_capture_set(std::move(o));
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), "Failed to create camera from source: Missing");
    bool released = false;
    for (int i = 0; i < 200 && !released; ++i) {
        released = logs.contains(log::Level::Error,
                                 "Failed to run camera capture: The camera "
                                 "session was released before its start");
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(released);
}

TEST(CaptureSetOptionsTest, CapacitiesPoolScopeAndErrorTexts) {
    auto o = default_capture_options();
    EXPECT_EQ(o.microphone_queue_capacity, 20u);
    EXPECT_EQ(o.camera_queue_capacity, 6u);
    EXPECT_EQ(o.screen_queue_capacity, 4u);
    EXPECT_EQ(o.pool_unmap_delay_ms, 500u);
    EXPECT_TRUE(o.enable_screen_refresh);
    o.camera_queue_capacity = 0;
    EXPECT_EQ(create_capture_set(std::move(o)).error().chain_text(),
              "broadcast channel capacity cannot be zero");
    EXPECT_EQ(capture_pool_options(100, execution_scope::ExecutionScope::Dev).scope, "capture-dev");
    EXPECT_EQ(capture_pool_options(100, execution_scope::ExecutionScope::Quorvex).scope,
              "capture-quorvex");
    EXPECT_EQ(capture_pool_options(100, execution_scope::ExecutionScope::Dev).reuse_delay_ms, 100u);
    using Kind = CaptureSourceError::Kind;
    EXPECT_EQ(CaptureSourceError::with_code(Kind::SCKStreamError, -5).text(),
              "sck stream error: -5");
    EXPECT_EQ(CaptureSourceError::with_code(Kind::AVSessionInterrupted, 3).debug_text(),
              "AVSessionInterrupted(3)");
    EXPECT_EQ(CaptureSourceError::with_code(Kind::Disconnected).text(), "disconnected");
    EXPECT_EQ(CaptureSourceError::other(Error("boom")).text(), "boom");
}

TEST_F(CaptureSetTest, ScreenshotsByIdSkipUnreadableSourcesAndRefuseOtherKinds) {
    log::LogCapture logs;
    auto shots =
        take_screenshots({display_source(), window_source(0x7fffff)}, 2.0f, xvfb_.display());
    ASSERT_TRUE(shots);
    ASSERT_EQ(shots->size(), 1u);
    EXPECT_EQ(shots->at("screen")->width(), 960u);
    // How the window fails (its X error, or the connection on a busy server) is not the point.
    bool logged = false;
    for (const auto& l : logs.lines()) {
        logged |= l.level == log::Level::Error &&
                  l.message.starts_with("Failed to take screenshot for source '8388607': ");
    }
    EXPECT_TRUE(logged) << [&] {
        std::string all;
        for (const auto& l : logs.lines()) all += l.message + "\n";
        return all;
    }();
    EXPECT_EQ(take_screenshots({display_source(), synthetic_camera()}, 2.0f, xvfb_.display())
                  .error()
                  .chain_text(),
              "Source is not a NativeScreenSource");
}

}  // namespace
}  // namespace velmora::capture
