#include <gtest/gtest.h>

#include <thread>

#include "support.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/window/scaling.hpp"

namespace velmora::window {
namespace {

using namespace std::chrono_literals;

TEST(InnerWidth, OnlySignedDecimalIntegersParse) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"1280", 1280},
        {"+1280", 1280},
        {"-5", -5},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"1000.5", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"abc", std::nullopt},
        {"null", std::nullopt},
        {" 12", std::nullopt},
        {"\"12\"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_inner_width(c.text), c.value) << c.text;
}

TEST(InnerWidth, MoreThan10AwayAsksForTheWorkaround) {
    testing::RecordingProxy recording;
    runtime::TestClock clock;
    const ScalingCheck check{recording.proxy(), &clock, 4, 1.5, 1000};
    log::LogCapture capture;
    for (const char* quiet : {"1010", "990", "1000"}) handle_page_inner_width(quiet, check);
    EXPECT_TRUE(recording.take().empty());
    EXPECT_TRUE(capture.lines().empty());

    handle_page_inner_width("1011", check);
    handle_page_inner_width("989", check);
    std::vector<StampedRequest> posted = recording.take();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(std::get<request::RequestWebviewResizeWorkaround>(posted[0].request).id, 4u);
    EXPECT_TRUE(capture.contains(log::Level::Warn,
                                 "Detected scaling issue with webview JS context. Window inner "
                                 "width: 1000, JS inner width: 1011, scale factor: 1.5"));

    handle_page_inner_width("1000.5", check);
    EXPECT_TRUE(capture.contains(
        log::Level::Error, "Failed to parse inner width for webview resize workaround: 1000.5"));
    EXPECT_TRUE(recording.take().empty());

    recording.close();
    const ScalingCheck two{recording.proxy(), &clock, 4, 2.0, 1000};
    handle_page_inner_width("-5", two);
    EXPECT_TRUE(capture.contains(log::Level::Warn,
                                 "Detected scaling issue with webview JS context. Window inner "
                                 "width: 1000, JS inner width: -5, scale factor: 2"));
    EXPECT_TRUE(capture.contains(log::Level::Error,
                                 "Unable to send event for webview resize workaround: Tried to "
                                 "wake up a closed `EventLoop`"));
}

// Drives the manager thread with a test clock: waits until it has armed the timers of every
// notification before time moves on.
class ScalingManagerTest : public ::testing::Test {
protected:
    void notify(WindowId id, std::size_t timers_after) {
        send_schedule_request(sender, id);
        for (int i = 0; i < 5000 && clock.pending_timers() < timers_after; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_GE(clock.pending_timers(), timers_after);
    }
    std::vector<WindowId> checks_after(runtime::Duration d, std::size_t expected) {
        clock.advance(d);
        recording.wait_for(expected);
        std::this_thread::sleep_for(5ms);  // a surplus post would show now
        std::vector<WindowId> ids;
        for (auto& r : recording.take())
            ids.push_back(std::get<request::CheckWebviewScalingError>(r.request).id);
        return ids;
    }

    testing::RecordingProxy recording;
    runtime::TestClock clock;
    ScheduleSender sender = spawn_webview_scaling_manager(recording.proxy(), clock);
};

TEST_F(ScalingManagerTest, ABurstEndsInTwoChecksAfterItsLastNotification) {
    notify(1, 2);
    clock.advance(50ms);
    notify(1, 4);
    EXPECT_EQ(checks_after(50ms, 0), std::vector<WindowId>{});   // first 100 ms check voided
    EXPECT_EQ(checks_after(50ms, 1), std::vector<WindowId>{1});  // 100 ms after the second
    EXPECT_EQ(checks_after(850ms, 0), std::vector<WindowId>{});  // first 1 s check voided
    EXPECT_EQ(checks_after(50ms, 1), std::vector<WindowId>{1});  // 1 s after the second
}

TEST_F(ScalingManagerTest, SpacedNotificationsAndOtherWindowsKeepTheirChecks) {
    notify(1, 2);
    notify(2, 4);
    auto first = checks_after(100ms, 2);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<WindowId>{1, 2}));
    clock.advance(400ms);
    notify(1, 3);  // 500 ms after the first: voids its 1 s check only
    auto later = checks_after(100ms, 0);
    EXPECT_EQ(later, std::vector<WindowId>{1});
    auto last = checks_after(400ms, 1);  // 1 s after window 2's notification
    EXPECT_EQ(last, std::vector<WindowId>{2});
    EXPECT_EQ(checks_after(500ms, 1), std::vector<WindowId>{1});
}

}  // namespace
}  // namespace velmora::window
