#include "velmora/capture/cursor_capture.hpp"

#include <xcb/xfixes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "velmora/capture/screen_source.hpp"
#include "velmora/log/capture.hpp"
#include "x11_test_display.hpp"

namespace velmora::capture {
namespace {

using namespace std::chrono_literals;
using testing::TestDisplay;

class NotAScreen final : public CaptureSource {
public:
    std::string id() const override { return "camera"; }
    std::string name() const override { return "camera"; }
    SourceKind kind() const override { return SourceKind::Camera; }
    std::vector<CameraConfiguration> supported_configurations() const override { return {}; }
    bool is_default() const override { return false; }
};

SharedCaptureSource whole_display() {
    return std::make_shared<NativeScreenSource>(
        ScreenDisplay{"screen", "Display", "screen", 1920, 1080, 0, 0, 0, 1.0f, true});
}

SharedCaptureSource window_source(xcb_window_t w) {
    return std::make_shared<NativeScreenSource>(ScreenWindow{std::to_string(w), "", w});
}

class CursorCaptureTest : public ::testing::Test {
protected:
    void start(std::vector<CursorCaptureTarget> targets) {
        ASSERT_TRUE(x.ready());
        auto made = CursorCapture::create(std::move(targets), channel.sender, {x.name(), &clock});
        ASSERT_TRUE(made.ok()) << made.error().full_text();
        capture = std::move(*made);
        ASSERT_TRUE(capture->start().ok());
    }

    // The next event, none when nothing comes in time (events come at once; the margin is for
    // a loaded machine).
    std::optional<CursorCaptureEvent> next(std::chrono::milliseconds wait = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto got = channel.receiver.try_recv()) {
                if (auto* e = std::get_if<CursorCaptureEvent>(&*got)) return *e;
                return std::nullopt;
            }
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

    // "kind x,y wxh shape" of the next event.
    std::string next_text(std::chrono::milliseconds wait = 10s) {
        auto e = next(wait);
        if (!e) return "none";
        const auto& v = e->event;
        const char* kinds[] = {"pressed", "released", "moved"};
        return std::string(kinds[static_cast<int>(v.kind)]) + " " + std::to_string(int(v.x)) + "," +
               std::to_string(int(v.y)) + " " + std::to_string(int(v.width)) + "x" +
               std::to_string(int(v.height)) + " " + std::to_string(v.shape);
    }

    TestDisplay x;
    runtime::TestClock clock;
    runtime::Broadcast<CursorCaptureEvent> channel =
        runtime::broadcast<CursorCaptureEvent>(kCursorEventCapacity);
    std::unique_ptr<CursorCapture> capture;
};

// Movements at most every 30 ms on the capture's clock (30 ms itself passes); presses and
// releases of the left and right buttons always; wheel turns and the middle button never.
TEST_F(CursorCaptureTest, ThrottleAndButtons) {
    start({{whole_display(), std::nullopt}});
    x.move(100, 100);
    auto first = next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->event.time.timescale, 1'000'000'000);
    EXPECT_GT(first->event.time.value, 0);
    EXPECT_EQ(first->source->id(), "screen");
    EXPECT_EQ(first->event.kind, CursorEventKind::Moved);
    EXPECT_EQ(first->event.x, 100.0f);

    clock.advance(29ms);
    x.move(110, 110);  // dropped: the press below proves it was handled first
    x.button(1, true);
    EXPECT_EQ(next_text(), "pressed 110,110 1920x1080 0");
    x.button(1, false);
    EXPECT_EQ(next_text(), "released 110,110 1920x1080 0");
    clock.advance(1ms);
    x.move(120, 130);
    EXPECT_EQ(next_text(), "moved 120,130 1920x1080 0");

    for (int b : {4, 5, 2}) {
        x.button(b, true);
        x.button(b, false);
    }
    x.button(3, true);
    EXPECT_EQ(next_text(), "pressed 120,130 1920x1080 0");
}

// The first target that holds the pointer gets the event, edges included; regions move the
// origin; a region without area is skipped with a warning; sources other than screens are
// skipped silently; outside every target nothing is sent.
TEST_F(CursorCaptureTest, TargetsAndRegions) {
    log::LogCapture logs;
    ASSERT_TRUE(x.ready());
    const auto w = x.window(600, 400, 200, 100);
    start({{std::make_shared<NotAScreen>(), std::nullopt},
           {whole_display(), ScreenCaptureRegion{0, 0, 0, 1080}},
           {window_source(w), std::nullopt},
           {whole_display(), ScreenCaptureRegion{100, 50, 400, 300}}});
    // Each move waits for the one before (the throttle reads the clock when it handles one).
    auto move = [&](int px, int py) {
        clock.advance(30ms);
        x.move(px, py);
        return next_text();
    };
    EXPECT_EQ(move(700, 450), "moved 100,50 200x100 0");
    EXPECT_EQ(next_text(300ms), "none") << "only the first target that holds the pointer";
    EXPECT_EQ(move(800, 500), "moved 200,100 200x100 0");  // window's bottom-right corner
    EXPECT_EQ(move(500, 350), "moved 400,300 400x300 0");  // region's bottom-right corner
    EXPECT_EQ(move(100, 50), "moved 0,0 400x300 0");
    x.move(50, 50);
    x.button(1, true);
    EXPECT_EQ(next_text(300ms), "none") << "(50, 50) lies outside every target";
    EXPECT_TRUE(logs.contains(
        log::Level::Warn,
        "Invalid region for cursor capture: ScreenCaptureRegion { x: 0, y: 0, width: 0, "
        "height: 1080 }"));
}

// The shape follows the name of the cursor the server shows.
TEST_F(CursorCaptureTest, NamedCursorGivesItsShape) {
    ASSERT_TRUE(x.ready());
    std::free(
        xcb_xfixes_query_version_reply(x.c(), xcb_xfixes_query_version(x.c(), 5, 0), nullptr));
    const auto w = x.window(300, 300, 100, 100);
    xcb_font_t font = xcb_generate_id(x.c());
    xcb_open_font(x.c(), font, 6, "cursor");
    xcb_cursor_t hand = xcb_generate_id(x.c());
    xcb_create_glyph_cursor(x.c(), hand, font, font, 60, 61, 0, 0, 0, 0xffff, 0xffff, 0xffff);
    xcb_xfixes_set_cursor_name(x.c(), hand, 5, "hand2");
    const std::uint32_t cursor[] = {hand};
    xcb_change_window_attributes(x.c(), w, XCB_CW_CURSOR, cursor);
    x.sync();

    start({{whole_display(), std::nullopt}});
    x.move(350, 350);
    ASSERT_NE(next_text(), "none");
    x.button(1, true);
    EXPECT_EQ(next_text(), "pressed 350,350 1920x1080 4");
}

// Nothing is handled after stop; without a receiver each input logs a warning; a capture that
// never started ends on release.
TEST_F(CursorCaptureTest, StopReleaseAndNoReceiver) {
    log::LogCapture logs;
    start({{whole_display(), std::nullopt}});
    channel.receiver = runtime::BroadcastReceiver<CursorCaptureEvent>();
    x.button(1, true);
    x.button(1, false);
    x.sync();
    // Both inputs handled (one warning each) before the next receiver comes.
    auto warnings = [&] {
        int n = 0;
        for (const auto& l : logs.lines())
            n += l.message == "Failed to send cursor event: channel closed" ? 1 : 0;
        return n;
    };
    for (int i = 0; i < 10000 && warnings() < 2; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(warnings(), 2);

    auto receiver = channel.sender.subscribe();
    ASSERT_TRUE(capture->stop().ok());
    x.button(3, true);
    x.button(3, false);
    capture.reset();  // joins the thread, which has ended
    EXPECT_FALSE(receiver.try_recv().has_value());

    auto unstarted = CursorCapture::create({}, channel.sender, {x.name(), &clock});
    ASSERT_TRUE(unstarted.ok());
    unstarted->reset();
}

}  // namespace
}  // namespace velmora::capture
