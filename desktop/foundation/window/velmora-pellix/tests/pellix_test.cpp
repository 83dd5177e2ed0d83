#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>
#include <vector>

#include "velmora/pellix/event_loop.hpp"
#include "velmora/pellix/monitor.hpp"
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
