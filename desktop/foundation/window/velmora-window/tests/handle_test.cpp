#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/window/manager.hpp"

namespace velmora::window {
namespace {

using runtime::TimePoint;
using namespace std::chrono_literals;

WindowManagerHandle make_handle(testing::RecordingProxy& recording, runtime::Clock& clock) {
    return WindowManagerHandle(recording.proxy(),
                               runtime::broadcast<WindowManagerEvent>(128).sender,
                               runtime::broadcast<IPCWebEvent>(128).sender, clock);
}

TEST(Handle, AfterTheLoopEndedRequestsAreLoggedAndCreationFailsAtOnce) {
    testing::RecordingProxy recording;
    recording.close();
    runtime::TestClock clock;
    WindowManagerHandle handle = make_handle(recording, clock);
    log::LogCapture capture;
    handle.show_window(1);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].message,
              "failed to send packet to window manager event loop: Tried to wake up a closed "
              "`EventLoop`");
    EXPECT_FALSE(handle.create_window(WindowOptions{}).ok());
}

TEST(Handle, RequestsAreStampedWhenPostedAndKeepTheirValues) {
    testing::RecordingProxy recording;
    runtime::TestClock clock;
    WindowManagerHandle handle = make_handle(recording, clock);
    const TimePoint first = clock.now();
    handle.set_window_transparency(4, std::nullopt);
    clock.advance(5ms);
    handle.close_window(4);
    std::vector<StampedRequest> posted = recording.take();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].posted_at, first);
    EXPECT_FALSE(std::get<request::SetTransparency>(posted[0].request).value.has_value());
    EXPECT_EQ(posted[1].posted_at, first + 5ms);
    EXPECT_EQ(std::get<request::CloseWindow>(posted[1].request).id, 4u);
}

TEST(Handle, PushesAreWrittenWithSortedKeys) {
    testing::RecordingProxy recording;
    runtime::TestClock clock;
    WindowManagerHandle handle = make_handle(recording, clock);
    MainEventPayload history = MainEventPayload::make_history_update({"p1", 1, 0});
    MainEventPayload audio_nan =
        MainEventPayload::make_audio_stats_update({"s", std::numeric_limits<float>::quiet_NaN()});
    MainEventPayload audio = MainEventPayload::make_audio_stats_update({"s", double(0.1f)});
    MainEventPayload patch = MainEventPayload::make_store_patch({});
    ASSERT_TRUE(handle.send_window_event(2, history).ok());
    ASSERT_TRUE(handle.send_window_event(std::nullopt, audio_nan).ok());
    ASSERT_TRUE(handle.send_window_event(2, audio).ok());
    ASSERT_TRUE(handle.send_window_event(2, patch).ok());
    std::vector<StampedRequest> posted = recording.take();
    ASSERT_EQ(posted.size(), 4u);
    auto text = [&](std::size_t i) {
        return std::get<request::SendIpcMessage>(posted[i].request).value.to_text();
    };
    EXPECT_EQ(text(0), R"({"kind":"HistoryUpdate","project_id":"p1","redo":0,"undo":1})");
    EXPECT_EQ(std::get<request::SendIpcMessage>(posted[0].request).target,
              std::optional<WindowId>(2));
    EXPECT_EQ(text(1), R"({"kind":"AudioStatsUpdate","peak":null,"source_id":"s"})");
    EXPECT_FALSE(std::get<request::SendIpcMessage>(posted[1].request).target.has_value());
    EXPECT_EQ(text(2), R"({"kind":"AudioStatsUpdate","peak":0.10000000149011612,"source_id":"s"})");
    EXPECT_EQ(text(3), R"({"kind":"StorePatch","records":[]})");
}

TEST(RequestGate, FramePushesOlderThan100MsAreSkippedAndReportedLater) {
    const TimePoint start(std::chrono::hours(1));
    RequestGate gate(start);
    auto push = [](TimePoint at) { return StampedRequest{request::PushChannelData{}, at}; };
    auto show = [](TimePoint at) { return StampedRequest{request::Show{1}, at}; };
    log::LogCapture capture;
    EXPECT_TRUE(gate.admit(push(start), start + 100ms));  // exactly 100 ms: still executed
    EXPECT_FALSE(gate.admit(push(start), start + 150ms));
    EXPECT_TRUE(gate.admit(show(start), start + 150ms));  // other kinds are never stale
    EXPECT_EQ(gate.skipped(), 1);
    EXPECT_TRUE(gate.admit(show(start + 10s), start + 10s));  // not more than 10 s yet
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_TRUE(gate.admit(show(start + 11s), start + 11s));
    EXPECT_TRUE(capture.contains(log::Level::Warn, "Skipped 1 window requests"));
    EXPECT_EQ(gate.skipped(), 0);
    EXPECT_TRUE(gate.admit(show(start + 30s), start + 30s));
    EXPECT_EQ(capture.lines().size(), 1u);  // nothing skipped since: no report
}

TEST(EventText, OneLinePerEvent) {
    EXPECT_EQ(debug_text(event::WindowResized{1, 641, 480}),
              "WindowResized { id: 1, width: 641.0, height: 480.0 }");
    EXPECT_EQ(debug_text(event::WindowClosed{3}), "WindowClosed(3)");
    EXPECT_EQ(debug_text(event::DeepLinkRequested{"velmora-dev://x"}),
              "DeepLinkRequested(\"velmora-dev://x\")");
}

}  // namespace
}  // namespace velmora::window
