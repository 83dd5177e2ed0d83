#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "session_support.hpp"
#include "velmora/capture/screen.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/sample/testing.hpp"
#include "velmora/testing/xvfb.hpp"

namespace velmora::capture {
namespace {

using namespace std::chrono_literals;
using sample::VideoSampleFormat;
using test::Collector;
using test::pixel_at;
using test::XPainter;

// Waits (up to 5 s) for the session named "test" to log its end.
bool ended(log::LogCapture& logs) {
    for (int i = 0; i < 250; ++i) {
        if (logs.contains(log::Level::Debug, "Screen capture test stopped")) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class ScreenSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.ready());
        painter_ = std::make_unique<XPainter>(xvfb_.display());
    }

    ScreenTarget display() const {
        return ScreenTarget{xvfb_.display(), false, 0, "screen", 0, 0, 1920, 1080};
    }
    ScreenTarget window(std::uint32_t xid) const {
        ScreenTarget t;
        t.display = xvfb_.display();
        t.is_window = true;
        t.window = xid;
        return t;
    }
    // The sinks share the collectors: a session thread may still deliver after the test body.
    using Samples = std::shared_ptr<Collector<sample::VideoSamplePtr>>;
    using Errors = std::shared_ptr<Collector<std::string>>;
    ScreenSessionRequest request(ScreenTarget target, Samples samples, Errors errors) {
        ScreenSessionRequest r;
        r.name = "test";
        r.target = std::move(target);
        r.target_fps = 30;
        r.pool = sample::test::test_producer_pool();
        r.samples = [samples](sample::VideoSamplePtr s) { return samples->push(std::move(s)); };
        r.errors = [errors](const Error& e) -> Status {
            errors->push(e.chain_text());
            return {};
        };
        return r;
    }

    testing::Xvfb xvfb_{"1920x1080x24"};
    std::unique_ptr<XPainter> painter_;
};

TEST_F(ScreenSessionTest, RegionOfADisplayCarriesTheDrawnPixelsInTheChosenOrder) {
    auto win = painter_->window(100, 50, 640, 480);
    painter_->fill(win, 0, 0, 640, 480, 0x336699);
    painter_->fill(win, 10, 20, 30, 40, 0xff0000);
    struct Case {
        std::vector<VideoSampleFormat> formats;
        VideoSampleFormat format;
        std::uint32_t background;
        std::uint32_t red;
    };
    for (const auto& c : std::vector<Case>{
             {{VideoSampleFormat::NV12, VideoSampleFormat::BGRA},
              VideoSampleFormat::BGRA,
              0xff336699,
              0xffff0000},
             {{VideoSampleFormat::RGBA}, VideoSampleFormat::RGBA, 0xff996633, 0xff0000ff}}) {
        auto samples = std::make_shared<Collector<sample::VideoSamplePtr>>();
        auto errors = std::make_shared<Collector<std::string>>();
        auto r = request(display(), samples, errors);
        r.region = CaptureRect{100, 50, 640, 480};
        r.formats = c.formats;
        auto session = start_screen_capture(std::move(r));
        ASSERT_TRUE(session) << session.error().chain_text();
        ASSERT_TRUE(session->request_start());
        ASSERT_TRUE(samples->wait_for(2));
        auto s = samples->items().back();
        EXPECT_EQ(s->width(), 640u);
        EXPECT_EQ(s->height(), 480u);
        auto data = s->data();
        EXPECT_EQ(data->view()->format(), c.format);
        auto planes = data->view()->planes();
        ASSERT_EQ(planes.size(), 1u);
        EXPECT_EQ(planes[0].bytes_per_row, 2560u);
        EXPECT_EQ(planes[0].data.size(), 2560u * 480);
        EXPECT_TRUE(data->shared().has_value());
        EXPECT_EQ(pixel_at(*s, 0, 0), c.background);
        EXPECT_EQ(pixel_at(*s, 25, 35), c.red);
        EXPECT_EQ(pixel_at(*s, 639, 479), c.background);
        EXPECT_EQ(errors->size(), 0u);
    }
}

TEST_F(ScreenSessionTest, ACoveredWindowIsCapturedAndItsCloseEndsTheSessionQuietly) {
    log::LogCapture logs;
    auto win = painter_->window(200, 200, 300, 200);
    auto samples = std::make_shared<Collector<sample::VideoSamplePtr>>();
    auto errors = std::make_shared<Collector<std::string>>();
    auto session = start_screen_capture(request(window(win), samples, errors));
    ASSERT_TRUE(session) << session.error().chain_text();
    auto cover = painter_->window(150, 150, 500, 400);
    painter_->fill(cover, 0, 0, 500, 400, 0x0000ff);
    painter_->raise(cover);
    painter_->fill(win, 0, 0, 300, 200, 0x00ff00);
    // A stop before the start is ignored: frames still come after the start.
    ASSERT_TRUE(session->request_stop());
    ASSERT_TRUE(session->request_start());
    ASSERT_TRUE(samples->wait_for(2));
    auto s = samples->items().back();
    EXPECT_EQ(s->width(), 300u);
    EXPECT_EQ(s->height(), 200u);
    EXPECT_EQ(pixel_at(*s, 10, 10), 0xff00ff00u);
    EXPECT_EQ(pixel_at(*s, 299, 199), 0xff00ff00u);

    painter_->destroy(win);
    EXPECT_TRUE(ended(logs));
    EXPECT_EQ(errors->size(), 0u);
    EXPECT_FALSE(session->request_start());
}

TEST_F(ScreenSessionTest, ReleasingANeverStartedSessionEndsIt) {
    log::LogCapture logs;
    auto samples = std::make_shared<Collector<sample::VideoSamplePtr>>();
    auto errors = std::make_shared<Collector<std::string>>();
    { ASSERT_TRUE(start_screen_capture(request(display(), samples, errors))); }
    EXPECT_TRUE(ended(logs));
    EXPECT_EQ(errors->size(), 0u);
}

TEST_F(ScreenSessionTest, FailuresOfSetupAndOfDelivery) {
    auto samples = std::make_shared<Collector<sample::VideoSamplePtr>>();
    auto errors = std::make_shared<Collector<std::string>>();
    {
        auto r = request(display(), samples, errors);
        r.target_fps = 0;
        EXPECT_EQ(start_screen_capture(std::move(r)).error().chain_text(),
                  "target_fps must be at least 1");
        r = request(display(), samples, errors);
        r.formats = {VideoSampleFormat::NV12};
        EXPECT_EQ(start_screen_capture(std::move(r)).error().chain_text(),
                  "No supported color format found for screen capture");
        EXPECT_EQ(errors->size(), 0u);
    }
    auto missing = start_screen_capture(request(window(0x7fffff), samples, errors));
    EXPECT_EQ(missing.error().chain_text(), "Failed to receive thread ID");
    ASSERT_TRUE(errors->wait_for(1));
    EXPECT_TRUE(errors->items()[0].starts_with("Failed to get window dimensions: X error "));

    // Nobody receives: the first frame ends the session with its error.
    samples->refuse();
    auto session = start_screen_capture(request(display(), samples, errors));
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->request_start());
    ASSERT_TRUE(errors->wait_for(2));
    EXPECT_EQ(errors->items()[1], "Error capturing screen test");
    EXPECT_EQ(samples->size(), 1u);
}

TEST(FrameGateTest, SkipsFramesSoonerThanTheMinimumIntervalAfterTheLastTakenOne) {
    constexpr std::int64_t ms = 1'000'000;
    struct Case {
        std::uint32_t fps;
        std::vector<std::int64_t> times;
        std::vector<bool> taken;
    };
    for (const auto& c : std::vector<Case>{
             // 1 / 69 s is about 14.49 ms.
             {60, {0, 14'400'000, 14'500'000}, {true, false, true}},
             // Skipped frames do not move the reference.
             {60, {0, 10 * ms, 14 * ms, 14'492'754, 20 * ms}, {true, false, false, true, false}},
             // 1 / 34.5 s is about 28.99 ms.
             {30, {0, 28'900'000, 29'000'000}, {true, false, true}},
             // The first frame is taken whatever its time.
             {60, {-5 * ms}, {true}}}) {
        FrameGate gate(c.fps);
        std::uint32_t skipped = 0;
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            gate.count();
            EXPECT_EQ(gate.accept(c.times[i]), c.taken[i]) << c.fps << " fps, frame " << i;
            skipped += c.taken[i] ? 0 : 1;
        }
        EXPECT_EQ(gate.skipped_frames(), skipped);
        EXPECT_EQ(gate.total_frames(), c.times.size());
    }
}

TEST(FrameGateTest, StatisticsWindowsResetAfterTwoWholeSeconds) {
    log::LogCapture logs;
    FrameGate gate(60);
    runtime::TimePoint start(10s);
    gate.start_statistics(start);
    gate.count();
    gate.roll_statistics(start + 1999ms, "one");
    EXPECT_EQ(gate.total_frames(), 1u);
    gate.count();
    gate.roll_statistics(start + 2s, "one");
    EXPECT_EQ(gate.total_frames(), 0u);
    EXPECT_TRUE(logs.contains(log::Level::Info,
                              "Screen capture stats: source=one, total_frames=2, "
                              "skipped_frames=0, capture_rate=1.00 fps, target_fps=60"));
}

TEST(ScreenRefresherTest, RefreshesOnlyAfterTwoSecondsWithoutFramesAndAtMostEveryTwoSeconds) {
    log::LogCapture logs;
    runtime::TestClock clock;
    std::atomic<int> refreshes{0};
    ScreenRefresher refresher(
        "one",
        [&]() -> Status {
            ++refreshes;
            return {};
        },
        clock);
    auto asleep = [&] {
        for (int i = 0; i < 500 && clock.pending_timers() != 1; ++i)
            std::this_thread::sleep_for(2ms);
    };
    auto tick = [&] {
        asleep();
        clock.advance(1s);
        std::this_thread::sleep_for(5ms);
        asleep();
        return refreshes.load();
    };
    // No frame yet: the first check refreshes, then not within 2 s of that.
    EXPECT_EQ(tick(), 1);
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "Detected screen stream inactivity for source "
                              "one (elapsed -1s), refreshing..."));
    EXPECT_EQ(tick(), 1);
    EXPECT_EQ(tick(), 2);
    refresher.mark_active();
    EXPECT_EQ(tick(), 2);  // 1 s since the frame
    EXPECT_EQ(tick(), 2);  // 2 s: not more than 2
    EXPECT_EQ(tick(), 3);  // 3 s
    // Frames every second keep it quiet.
    for (int i = 0; i < 4; ++i) {
        refresher.mark_active();
        EXPECT_EQ(tick(), 3);
    }
}

TEST_F(ScreenSessionTest, ScreenshotsOfADisplayScaleByNearestNeighbour) {
    auto win = painter_->window(0, 0, 4, 2);
    painter_->fill(win, 0, 0, 1, 1, 0x010203);
    painter_->fill(win, 2, 0, 1, 1, 0x040506);
    painter_->fill(win, 1, 0, 1, 1, 0x0a0b0c);
    auto full = take_screenshot(display(), 1.0f);
    ASSERT_TRUE(full) << full.error().chain_text();
    EXPECT_EQ((*full)->width(), 1920u);
    EXPECT_EQ((*full)->pixels().size(), 8'294'400u);
    EXPECT_EQ(pixel_at(**full, 1, 0), 0xff0a0b0cu);
    auto half = take_screenshot(display(), 2.0f);
    ASSERT_TRUE(half);
    EXPECT_EQ((*half)->width(), 960u);
    EXPECT_EQ((*half)->height(), 540u);
    EXPECT_EQ(pixel_at(**half, 0, 0), 0xff010203u);
    EXPECT_EQ(pixel_at(**half, 1, 0), 0xff040506u);
    EXPECT_EQ((*half)->describe_text(),
              "VideoSample: width=960, height=540, time=Time { value: 0, timescale: 1 }, "
              "format=BGRA, planes=[VideoSamplePlane { data.len(): 2073600, bytes_per_row: 3840 "
              "}]");
    EXPECT_FALSE((*half)->data()->shared().has_value());
    EXPECT_TRUE(take_screenshot(window(0x7fffff), 2.0f)
                    .error()
                    .chain_text()
                    .starts_with("Failed to get window dimensions: X error "));
}

TEST(ScreenshotScaleTest, SizesAndSourcePixels) {
    std::vector<std::byte> pixels(3 * 3 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::byte(i);
    struct Case {
        float scale;
        std::uint32_t w, h;
        std::size_t first_source;  // byte offset of the output's first pixel
    };
    for (const auto& c : std::vector<Case>{
             {2.0f, 1, 1, 0}, {1.0f, 3, 3, 0}, {0.5f, 6, 6, 0}, {NAN, 0, 0, 0}, {-1.0f, 0, 0, 0}}) {
        auto s = scale_screenshot(pixels, 3, 3, c.scale);
        EXPECT_EQ(s->width(), c.w) << c.scale;
        EXPECT_EQ(s->height(), c.h) << c.scale;
        EXPECT_EQ(s->pixels().size(), std::size_t(c.w) * c.h * 4) << c.scale;
    }
    // Upscaling repeats pixels; the last output column reads the last source column.
    auto up = scale_screenshot(pixels, 3, 3, 0.5f);
    EXPECT_EQ(up->pixels()[(5 * 6 + 5) * 4], std::byte(32));
}

}  // namespace
}  // namespace velmora::capture
