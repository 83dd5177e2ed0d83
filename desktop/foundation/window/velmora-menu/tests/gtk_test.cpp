// GTK menus on a private X server: a pop-up entry chosen with the pointer sends its id, a
// check entry flips each time it is chosen, a dark menu bar shows its colours on screen, an
// About entry opens its box.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "velmora/menu/menu.hpp"
#include "velmora/testing/xvfb.hpp"

namespace velmora::menu {
namespace {

void pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The centre of a widget in root coordinates.
std::pair<int, int> centre(GtkWidget* widget) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    return {x + a.x + a.width / 2, y + a.y + a.height / 2};
}

// The menu on screen: the child of the visible pop-up window.
GtkWidget* shown_menu() {
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (!gtk_widget_get_visible(w) ||
            gtk_window_get_window_type(GTK_WINDOW(w)) != GTK_WINDOW_POPUP)
            continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
        if (child && GTK_IS_MENU(child)) found = child;
    }
    g_list_free(tops);
    return found;
}

GtkWidget* entry_at(GtkWidget* menu, int index) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    auto* found = static_cast<GtkWidget*>(g_list_nth_data(children, guint(index)));
    g_list_free(children);
    return found;
}

// Clicks at a root position with xdotool while the loop runs, then waits for a menu event.
std::optional<std::string> click(const std::string& display, std::pair<int, int> at) {
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> clicked = done->get_future();
    std::thread([done] { done->set_value(receive_menu_event().id); }).detach();
    std::thread tool([&] {
        const std::string command = "DISPLAY=" + display + " xdotool mousemove " +
                                    std::to_string(at.first) + " " + std::to_string(at.second) +
                                    " sleep 0.2 click 1";
        (void)!std::system(command.c_str());
    });
    for (int i = 0;
         i < 200 && clicked.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
         ++i)
        pump(25);
    tool.join();
    if (clicked.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        return std::nullopt;
    return clicked.get();
}

class GtkMenus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.ready());
        setenv("DISPLAY", x.display().c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
    }
    testing::Xvfb& x = testing::process_xvfb();
};

TEST_F(GtkMenus, PopupEntriesSendTheirIdsAndChecksFlip) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    gtk_widget_show_all(window);
    pump(300);

    std::unique_ptr<MenuLayer> layer = gtk_menu_layer();
    std::unique_ptr<RootMenu> root = layer->create_root("secondary");
    EntrySpec first{EntryKind::Item, "first", "&First"};
    EntrySpec grid{EntryKind::Check, "grid", "Grid"};
    EntrySpec second{EntryKind::Item, "second", "Second"};
    ASSERT_TRUE(root->insert(0, first).ok());
    ASSERT_TRUE(root->insert(1, second).ok());
    ASSERT_TRUE(root->insert(1, grid).ok());

    struct Step {
        int index;
        const char* id;
        bool checked_after;
    } steps[] = {{2, "second", false}, {1, "grid", true}, {1, "grid", false}};
    for (const Step& step : steps) {
        ASSERT_TRUE(root->popup({1, window, std::pair{20.0, 20.0}}).ok());
        pump(300);
        GtkWidget* menu = shown_menu();
        ASSERT_NE(menu, nullptr);
        GtkWidget* entry = entry_at(menu, step.index);
        EXPECT_EQ(click(x.display(), centre(entry)), std::optional<std::string>(step.id));
        pump(100);
        EXPECT_EQ(bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entry_at(menu, 1)))),
                  step.checked_after);
    }
    root.reset();
    gtk_widget_destroy(window);
}

// The screen's pixels in a rectangle of root coordinates.
struct Shot {
    GdkPixbuf* pixbuf = nullptr;
    ~Shot() {
        if (pixbuf) g_object_unref(pixbuf);
    }
    std::uint32_t at(int x, int y) const {
        const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                          x * gdk_pixbuf_get_n_channels(pixbuf);
        return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    }
    // The brightest grey level in a rectangle (text is drawn lighter than the bar).
    int brightest(int x0, int y0, int w, int h) const {
        int best = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) best = std::max(best, int(at(x, y) & 0xFF));
        return best;
    }
};

std::unique_ptr<Shot> shoot(int x, int y, int w, int h) {
    auto shot = std::make_unique<Shot>();
    shot->pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, w, h);
    return shot;
}

struct Bounds {
    int x, y, w, h;
};
Bounds bounds(GtkWidget* widget) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(widget)), &ox, &oy);
    return {ox + x, oy + y, a.width, a.height};
}

TEST_F(GtkMenus, DarkMenuBarShowsItsColours) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* page = gtk_drawing_area_new();  // the window's content, under the bar
    gtk_box_pack_start(GTK_BOX(box), page, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    std::unique_ptr<MenuLayer> layer = gtk_menu_layer();
    std::unique_ptr<RootMenu> root = layer->create_root("primary");
    EntrySpec file{EntryKind::Submenu, "", "&File"};
    file.children.push_back({EntryKind::Item, "open", "Open"});
    EntrySpec edit{EntryKind::Item, "edit", "Edit"};
    edit.enabled = false;
    ASSERT_TRUE(root->insert(0, file).ok());
    ASSERT_TRUE(root->init_for_window({7, box}, WindowMenuTheme::Dark, true).ok());
    // Entries added after the bar exists reach it too.
    ASSERT_TRUE(root->insert(1, edit).ok());
    Status again = root->init_for_window({7, box}, WindowMenuTheme::Dark, true);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), kAlreadyInitialized);
    gtk_widget_show_all(window);
    pump(500);

    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    GtkWidget* bar = GTK_WIDGET(children->data);
    g_list_free(children);
    ASSERT_TRUE(GTK_IS_MENU_BAR(bar));
    GtkWidget* file_item = entry_at(bar, 0);
    GtkWidget* edit_item = entry_at(bar, 1);
    ASSERT_NE(edit_item, nullptr);
    const Bounds b = bounds(bar);
    const Bounds f = bounds(file_item);
    const Bounds e = bounds(edit_item);
    {
        auto shot = shoot(b.x, b.y, b.w, b.h);
        ASSERT_NE(shot->pixbuf, nullptr);
        EXPECT_EQ(shot->at(b.w - 3, b.h / 2), 0x2B2B2Bu);  // the bar past its items
        EXPECT_EQ(shot->at(b.w - 3, b.h - 1), 0x2B2B2Bu);  // the line under it
        EXPECT_EQ(shot->at(f.x - b.x + 1, 1), 0x2B2B2Bu);  // a normal item's background
        EXPECT_EQ(shot->brightest(f.x - b.x, f.y - b.y, f.w, f.h), 0xFF);  // white text
        EXPECT_EQ(shot->brightest(e.x - b.x, e.y - b.y, e.w, e.h), 0x6D);  // disabled
    }
    // An item opened with the pointer is hot.
    const std::string open = "DISPLAY=" + x.display() + " xdotool mousemove " +
                             std::to_string(f.x + f.w / 2) + " " + std::to_string(f.y + f.h / 2) +
                             " click 1 &";
    ASSERT_EQ(std::system(open.c_str()), 0);
    pump(600);
    {
        auto shot = shoot(f.x, f.y, f.w, f.h);
        EXPECT_EQ(shot->at(1, 1), 0x414141u);
    }
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
    (void)!std::system(("DISPLAY=" + x.display() + " xdotool mousemove 390 190").c_str());
    pump(200);

    // A light theme leaves the bar to GTK's own colours.
    root->set_window_menu_theme(7, WindowMenuTheme::Light);
    pump(400);
    {
        auto shot = shoot(b.x, b.y, b.w, b.h);
        EXPECT_NE(shot->at(b.w - 3, b.h / 2), 0x2B2B2Bu);
    }
    EXPECT_TRUE(dark_menu_bar(WindowMenuTheme::Dark));
    EXPECT_FALSE(dark_menu_bar(WindowMenuTheme::Light));
    gtk_widget_destroy(window);  // the bar goes with its window; the root lets it be
    pump(50);
    EXPECT_TRUE(root->insert(0, {EntryKind::Item, "late", "Late"}).ok());
    root.reset();
}

TEST_F(GtkMenus, ACheckFlipsInEveryAppearanceAndSendsOneEvent) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    std::unique_ptr<MenuLayer> layer = gtk_menu_layer();
    std::unique_ptr<RootMenu> root = layer->create_root("primary");
    EntrySpec view{EntryKind::Submenu, "", "View"};
    view.children.push_back({EntryKind::Check, "grid", "Grid"});
    ASSERT_TRUE(root->insert(0, view).ok());
    ASSERT_TRUE(root->init_for_window({3, box}, WindowMenuTheme::Light, true).ok());
    gtk_widget_show_all(window);
    pump(200);
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    GtkWidget* bar = GTK_WIDGET(children->data);
    g_list_free(children);
    GtkWidget* in_bar = entry_at(gtk_menu_item_get_submenu(GTK_MENU_ITEM(entry_at(bar, 0))), 0);
    ASSERT_TRUE(root->popup({3, window, std::pair{10.0, 10.0}}).ok());
    pump(200);
    GtkWidget* menu = shown_menu();
    ASSERT_NE(menu, nullptr);
    GtkWidget* in_menu = entry_at(gtk_menu_item_get_submenu(GTK_MENU_ITEM(entry_at(menu, 0))), 0);
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    for (bool expected : {true, false}) {
        gtk_menu_item_activate(GTK_MENU_ITEM(in_menu));
        EXPECT_EQ(bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(in_menu))), expected);
        EXPECT_EQ(bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(in_bar))), expected);
        EXPECT_EQ(receive_menu_event().id, "grid");
        send_menu_event({"marker"});  // the next event must be this one: no second click
        EXPECT_EQ(receive_menu_event().id, "marker");
    }
    root.reset();
    gtk_widget_destroy(window);
}

GtkWidget* about_box() {
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    g_list_free(tops);
    return found;
}

TEST_F(GtkMenus, AboutEntryOpensItsBoxOnlyWithInformation) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show_all(window);
    std::unique_ptr<MenuLayer> layer = gtk_menu_layer();
    std::unique_ptr<RootMenu> root = layer->create_root("secondary");
    EntrySpec plain{EntryKind::Predefined};
    plain.predefined = Predefined::About;
    EntrySpec with = plain;
    with.about = AboutInfo{};
    with.about->name = "Velmora";
    with.about->version = "1.2";
    ASSERT_TRUE(root->insert(0, plain).ok());
    ASSERT_TRUE(root->insert(1, with).ok());
    ASSERT_TRUE(root->popup({1, window, std::pair{10.0, 10.0}}).ok());
    pump(200);
    GtkWidget* menu = shown_menu();
    ASSERT_NE(menu, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(entry_at(menu, 0)));
    pump(200);
    EXPECT_EQ(about_box(), nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(entry_at(menu, 1)));
    pump(300);
    GtkWidget* box = about_box();
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "About Velmora");
    gchar* text = nullptr;
    g_object_get(box, "text", &text, nullptr);
    EXPECT_STREQ(text, "Name: Velmora\nVersion: 1.2\n");
    g_free(text);
    EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(box)));
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    pump(100);
    EXPECT_EQ(about_box(), nullptr);
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    root.reset();
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace velmora::menu
