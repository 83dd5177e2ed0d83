#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>
#include <vector>

#include <xkbcommon/xkbcommon-keysyms.h>

#include "velmora/pellix/drop_handler.hpp"
#include "velmora/pellix/event_loop.hpp"
#include "velmora/pellix/keyboard.hpp"
#include "velmora/pellix/monitor.hpp"
#include "velmora/pellix/raw_input.hpp"
#include "velmora/pellix/util.hpp"
#include "velmora/pellix/window.hpp"
#include "velmora/testing/xvfb.hpp"

namespace velmora::pellix {
namespace {

TEST(Theme, DarkPreferenceOrThemeNameEndingInDark) {
    struct Case {
        bool prefer_dark;
        const char* name;
        Theme expected;
    } cases[] = {
        {false, "Adwaita", Theme::Light},     {true, "Adwaita", Theme::Dark},
        {false, "Adwaita:dark", Theme::Dark}, {false, "Adwaita-Dark", Theme::Dark},
        {false, "darkness", Theme::Light},    {false, "", Theme::Light},
    };
    for (const Case& c : cases) EXPECT_EQ(theme_for(c.prefer_dark, c.name), c.expected) << c.name;
}

TEST(Icon, RgbaBytesMustMatchTheDimensions) {
    Result<std::shared_ptr<Icon>> ragged = icon_from_rgba(std::vector<std::uint8_t>(10), 1, 1);
    ASSERT_FALSE(ragged.ok());
    EXPECT_NE(ragged.error().message().find("(10)"), std::string::npos);
    Result<std::shared_ptr<Icon>> mismatch = icon_from_rgba(std::vector<std::uint8_t>(16), 3, 2);
    ASSERT_FALSE(mismatch.ok());
    EXPECT_NE(mismatch.error().message().find("3 x 2 = 6"), std::string::npos);
    EXPECT_NE(mismatch.error().message().find("pixel count 4"), std::string::npos);
    EXPECT_TRUE(icon_from_rgba(std::vector<std::uint8_t>(24), 3, 2).ok());
}

TEST(DropHandler, FileUrisBecomePathsAndOtherLinesAreSkipped) {
    const std::string list =
        "# a comment\r\nfile:///tmp/one.txt\r\nhttps://example.com/x\r\n"
        "file:///tmp/two%20words%C3%A9.txt\r\n\r\nfile:///tmp/%FF%FE\r\nfile:///tmp/last";
    EXPECT_EQ(paths_from_uri_list(list),
              (std::vector<std::string>{"/tmp/one.txt", "/tmp/two words\xC3\xA9.txt",
                                        "/tmp/\xFF\xFE", "/tmp/last"}));
    EXPECT_TRUE(paths_from_uri_list("").empty());
}

TEST(Util, ResizeBorderHitTest) {
    using D = ResizeDirection;
    struct Case {
        int x, y;
        std::optional<D> expected;
    } cases[] = {
        {10, 50, D::West},      {195, 50, D::East},      {50, 12, D::North},
        {50, 95, D::South},     {10, 12, D::NorthWest},  {195, 12, D::NorthEast},
        {10, 95, D::SouthWest}, {195, 95, D::SouthEast}, {50, 50, std::nullopt},
        {14, 50, D::West},      {15, 50, std::nullopt},  {194, 50, std::nullopt},
    };
    // Rectangle 10..200 x 10..100, borders 5 wide and 5 high.
    for (const Case& c : cases)
        EXPECT_EQ(hit_test_resize_border(10, 10, 200, 100, c.x, c.y, 5, 5), c.expected)
            << c.x << "," << c.y;
    // A border wider than half the window touches both sides: no direction.
    EXPECT_EQ(hit_test_resize_border(0, 0, 8, 100, 4, 50, 5, 5), std::nullopt);
}

TEST(Keyboard, PhysicalCodesLocationsAndLogicalKeys) {
    EXPECT_EQ(physical_key_from_keycode(38).code, "KeyA");
    EXPECT_EQ(physical_key_from_keycode(10).code, "Digit1");
    EXPECT_EQ(physical_key_from_keycode(19).code, "Digit0");
    EXPECT_EQ(physical_key_from_keycode(108).code, "AltRight");
    EXPECT_EQ(physical_key_from_keycode(104).code, "NumpadEnter");
    EXPECT_EQ(physical_key_from_keycode(202).code, "F24");
    const PhysicalKeyCode unknown = physical_key_from_keycode(92);
    EXPECT_FALSE(unknown.identified());
    EXPECT_EQ(unknown.xkb_keycode, 92u);

    EXPECT_EQ(key_location(physical_key_from_keycode(50)), KeyLocation::Left);    // ShiftLeft
    EXPECT_EQ(key_location(physical_key_from_keycode(105)), KeyLocation::Right);  // ControlRight
    EXPECT_EQ(key_location(physical_key_from_keycode(79)), KeyLocation::Numpad);  // Numpad7
    EXPECT_EQ(key_location(physical_key_from_keycode(36)), KeyLocation::Standard);

    using K = LogicalKey::Kind;
    const LogicalKey dead = logical_key_from_keysym(XKB_KEY_dead_acute, 48);
    EXPECT_EQ(dead.kind, K::Dead);
    EXPECT_EQ(dead.dead, std::optional<std::string>("\xC2\xB4"));
    EXPECT_EQ(logical_key_from_keysym(XKB_KEY_dead_belowdot, 48).dead, std::nullopt);
    EXPECT_EQ(logical_key_from_keysym(XKB_KEY_ISO_Level3_Shift, 108).text, "AltGraph");
    EXPECT_EQ(logical_key_from_keysym(XKB_KEY_KP_Home, 79).text, "Home");
    EXPECT_EQ(logical_key_from_keysym(XKB_KEY_F13, 191).text, "F13");
    const LogicalKey euro = logical_key_from_keysym(XKB_KEY_EuroSign, 26);
    EXPECT_EQ(euro.kind, K::Character);
    EXPECT_EQ(euro.text, "\xE2\x82\xAC");
    const LogicalKey none = logical_key_from_keysym(XKB_KEY_NoSymbol, 93);
    EXPECT_EQ(none.kind, K::Unidentified);
    EXPECT_EQ(none.xkb_keycode, 93u);
}

TEST(RawInput, WheelButtonsAreLines) {
    EXPECT_EQ(wheel_lines_of_button(4), (std::pair{0.0, 1.0}));
    EXPECT_EQ(wheel_lines_of_button(5), (std::pair{0.0, -1.0}));
    EXPECT_EQ(wheel_lines_of_button(6), (std::pair{-1.0, 0.0}));
    EXPECT_EQ(wheel_lines_of_button(7), (std::pair{1.0, 0.0}));
    EXPECT_EQ(wheel_lines_of_button(1), std::nullopt);
    EXPECT_EQ(wheel_lines_of_button(8), std::nullopt);
}

struct Posted {
    int value;
};

class LoopTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testing::process_xvfb().ready()); }
};

TEST_F(LoopTest, UserEventsArriveInOrderFromAnyThreadAndExitEndsTheLoop) {
    Result<EventLoop<Posted>> loop = EventLoop<Posted>::create();
    ASSERT_TRUE(loop.ok()) << loop.error().chain_text();
    EventLoopProxy<Posted> proxy = loop->create_proxy();
    EXPECT_FALSE(proxy.send_user_event({1}).has_value());  // before the loop runs
    std::thread other([proxy] {
        for (int i = 2; i <= 100; ++i) EXPECT_FALSE(proxy.send_user_event({i}).has_value());
        EXPECT_FALSE(proxy.send_user_event({-1}).has_value());
    });
    std::vector<int> seen;
    const int code = loop->run([&](Event<Posted>&& event, EventLoopTarget&, ControlFlow& flow) {
        if (event.index() != 3) return;
        const int v = std::get<3>(event).value;
        if (v < 0) {
            flow.set_exit(3);
            flow.set_exit(0);  // the first exit stays
            return;
        }
        seen.push_back(v);
    });
    other.join();
    EXPECT_EQ(code, 3);
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i + 1);

    std::optional<SendError<Posted>> late = proxy.send_user_event({7});
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->event.value, 7);
    EXPECT_EQ(late->text, "Tried to wake up a closed `EventLoop`");
}

TEST_F(LoopTest, WindowsReportSizeAndRedrawAndGoOnTheLoopThread) {
    Result<EventLoop<Posted>> loop = EventLoop<Posted>::create();
    ASSERT_TRUE(loop.ok());
    WindowAttributes attributes;
    attributes.title = "probe";
    attributes.inner_size = SizeValue::logical_size(320, 200);
    Result<std::shared_ptr<Window>> created = create_native_window(loop->target(), attributes);
    ASSERT_TRUE(created.ok()) << created.error().chain_text();
    std::shared_ptr<Window> window = std::move(*created);
    EXPECT_TRUE(window->is_decorated());
    EXPECT_NE(window->xid(), 0u);
    const WindowId id = window->id();

    EventLoopProxy<Posted> proxy = loop->create_proxy();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    bool redrawn = false;
    GtkWidget* widget = window->widget();
    bool destroyed = false;
    g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) {
                         *static_cast<bool*>(flag) = true;
                     }),
                     &destroyed);
    loop->run([&](Event<Posted>&& event, EventLoopTarget&, ControlFlow& flow) {
        if (auto* e = std::get_if<WindowEvent>(&event)) {
            EXPECT_EQ(e->window_id, id);
            if (e->kind == WindowEvent::Kind::Resized) {
                sizes.emplace_back(e->width, e->height);
                if (sizes.size() == 1) window->set_inner_size(SizeValue::physical(641, 480));
            }
        } else if (std::get_if<RedrawRequested>(&event)) {
            redrawn = true;
        }
        if (sizes.size() >= 2 && redrawn && window) {
            // Let go on another thread: the widget must survive until the loop thread acts.
            std::thread([w = std::move(window)]() mutable { w.reset(); }).join();
            EXPECT_FALSE(destroyed);
            proxy.send_user_event({0});
        } else if (event.index() == 3) {
            flow.set_exit(0);
        }
    });
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes.front(), std::make_pair(320u, 200u));
    EXPECT_EQ(sizes.back(), std::make_pair(641u, 480u));
    while (!destroyed && gtk_events_pending()) gtk_main_iteration();
    EXPECT_TRUE(destroyed);  // on a later turn of this thread

    Result<std::vector<Monitor>> monitors = available_monitors();
    ASSERT_TRUE(monitors.ok());
    ASSERT_EQ(monitors->size(), 1u);
    EXPECT_EQ(monitors->front().width, 1280u);
}

}  // namespace
}  // namespace velmora::pellix
