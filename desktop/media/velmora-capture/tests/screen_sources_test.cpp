#include <unistd.h>

#include <gtest/gtest.h>

#include "velmora/capture/screen_source.hpp"
#include "x11_test_display.hpp"

namespace velmora::capture {
namespace {

using testing::TestDisplay;

// "kind id name" per source.
std::vector<std::string> text(const std::vector<SharedCaptureSource>& sources) {
    std::vector<std::string> out;
    for (const auto& s : sources) {
        out.push_back(std::string(s->kind() == SourceKind::Window ? "window " : "display ") +
                      s->id() + " " + s->name());
    }
    return out;
}

TEST(ScreenSources, DisplayComesFromRandr) {
    TestDisplay x;
    ASSERT_TRUE(x.ready());
    auto sources = enumerate_screen_sources(x.name().c_str());
    ASSERT_TRUE(sources.ok()) << sources.error().full_text();
    ASSERT_FALSE(sources->empty());
    auto display = downcast_screen_source(sources->front());
    ASSERT_TRUE(display.ok());
    const ScreenDisplay* d = (*display)->display();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->id, "screen");
    EXPECT_EQ(d->name, "Display");  // Xvfb's output has no EDID
    EXPECT_EQ(d->width, 1920u);
    EXPECT_EQ(d->height, 1080u);
    EXPECT_EQ(d->refresh_rate, 0u);  // nor mode timings
    EXPECT_TRUE(d->is_primary);
    EXPECT_FALSE(sources->front()->is_default());
    EXPECT_EQ(screen_source_bounds(**display, nullptr).value(),
              (ScreenSourceBounds{0, 0, 1920.0f, 1080.0f}));
}

// With a window manager's client list: its order, without our own windows, docks and
// skip-taskbar windows, and without windows that are gone; titles are kept even when they are
// not valid UTF-8, and a Latin-1 WM_NAME is converted.
TEST(ScreenSources, WindowsOfTheClientList) {
    TestDisplay x;
    ASSERT_TRUE(x.ready());
    const auto plain = x.window(10, 10, 50, 50);
    x.set_text(plain, "_NET_WM_NAME", "UTF8_STRING", "Caf\xE9 \xC3\xA9t\xC3\xA9");
    const auto dock = x.window(20, 20, 50, 50);
    x.set_list(dock, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {x.atom("_NET_WM_WINDOW_TYPE_DOCK")});
    const auto skip = x.window(30, 30, 50, 50);
    x.set_list(skip, "_NET_WM_STATE", XCB_ATOM_ATOM, {x.atom("_NET_WM_STATE_SKIP_TASKBAR")});
    const auto ours = x.window(40, 40, 50, 50);
    x.set_list(ours, "_NET_WM_PID", XCB_ATOM_CARDINAL, {static_cast<std::uint32_t>(getpid())});
    const auto latin1 = x.window(50, 50, 50, 50, false);  // unmapped (iconic) still counts
    x.set_text(latin1, "WM_NAME", "STRING", "\xE9t\xE9");
    x.set_list(latin1, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM,
               {x.atom("_NET_WM_WINDOW_TYPE_DIALOG")});
    const auto gone = x.window(60, 60, 50, 50);
    xcb_destroy_window(x.c(), gone);
    x.set_list(x.root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW,
               {latin1, plain, dock, skip, ours, gone});

    auto sources = enumerate_screen_sources(x.name().c_str());
    ASSERT_TRUE(sources.ok()) << sources.error().full_text();
    EXPECT_EQ(text(*sources),
              (std::vector<std::string>{
                  "display screen Display",
                  "window " + std::to_string(latin1) + " \xC3\xA9t\xC3\xA9",
                  "window " + std::to_string(plain) + " Caf\xEF\xBF\xBD \xC3\xA9t\xC3\xA9",
              }));
}

// Without a window manager: the root's mapped children that are not override-redirect; a
// window's bounds are its rectangle on the root.
TEST(ScreenSources, WindowsWithoutWindowManager) {
    TestDisplay x;
    ASSERT_TRUE(x.ready());
    const auto shown = x.window(100, 50, 300, 200);
    x.window(0, 0, 10, 10, false);
    x.window(0, 0, 10, 10, true, true);
    auto sources = enumerate_screen_sources(x.name().c_str());
    ASSERT_TRUE(sources.ok()) << sources.error().full_text();
    ASSERT_EQ(text(*sources), (std::vector<std::string>{"display screen Display",
                                                        "window " + std::to_string(shown) + " "}));
    auto window = downcast_screen_source(sources->back());
    ASSERT_TRUE(window.ok());
    auto bounds = screen_source_bounds(**window, x.c());
    ASSERT_TRUE(bounds.ok()) << bounds.error().full_text();
    EXPECT_EQ(*bounds, (ScreenSourceBounds{100, 50, 300.0f, 200.0f}));

    xcb_destroy_window(x.c(), shown);
    x.sync();
    EXPECT_FALSE(screen_source_bounds(**window, x.c()).ok());
}

}  // namespace
}  // namespace velmora::capture
