// The application menu on the recording menu layer: in-place updates of both native menus,
// context menus and the shortcut table.

#include <gtest/gtest.h>

#include "velmora/log/capture.hpp"
#include "velmora/window/menu.hpp"

namespace velmora::window {
namespace {

using Items = std::vector<WindowMenuItem>;
using Lines = std::vector<std::string>;

WindowMenuItem item(std::string id, std::string label, bool primary = true, bool secondary = true,
                    std::optional<WindowMenuAccelerator> accel = {}, bool enabled = true) {
    return WindowMenuItem::make_item(
        {std::move(id), std::move(label), enabled, primary, secondary, std::move(accel)});
}
WindowMenuItem check(std::string id, std::string label, bool checked) {
    return WindowMenuItem::make_checkbox(
        {std::move(id), std::move(label), true, checked, true, true, std::nullopt});
}
WindowMenuItem submenu(std::string label, Items children, bool enabled = true) {
    return WindowMenuItem::make_submenu(
        {std::move(label), enabled, true, true, std::move(children)});
}
WindowMenuAccelerator keys(std::string key, bool ctrl, bool shift = false,
                           bool cmd_or_control = false) {
    WindowMenuAccelerator a;
    a.key = std::move(key);
    if (ctrl) a.control = true;
    if (shift) a.shift = true;
    if (cmd_or_control) a.cmd_or_control = true;
    return a;
}

struct Fixture {
    menu::RecordingMenuLayer* layer;
    AppMenu app;
    Fixture() : Fixture(std::make_unique<menu::RecordingMenuLayer>()) {}
    explicit Fixture(std::unique_ptr<menu::RecordingMenuLayer> l)
        : layer(l.get()), app(std::move(l)) {}
};

TEST(AppMenu, UpdatesChangeOnlyTheDifferences) {
    Fixture f;
    const Items first = {item("new", "&New", true, true, keys("KeyN", false, false, true)),
                         check("grid", "Grid", false),
                         submenu("Edit", {item("undo", "Undo"), item("redo", "Redo")}),
                         item("hidden", "Hidden", false, true)};
    ASSERT_TRUE(f.app.update(first).ok());
    f.layer->take_operations();
    EXPECT_EQ(
        f.layer->entries(),
        (Lines{"primary entry 0 item \"&New\" accel=Ctrl+N", "primary entry 1 check \"Grid\"",
               "primary entry 2 submenu \"Edit\"", "primary entry 2/0 item \"Undo\"",
               "primary entry 2/1 item \"Redo\"", "secondary entry 0 item \"&New\" accel=Ctrl+N",
               "secondary entry 1 check \"Grid\"", "secondary entry 2 submenu \"Edit\"",
               "secondary entry 2/0 item \"Undo\"", "secondary entry 2/1 item \"Redo\"",
               "secondary entry 3 item \"Hidden\""}));

    // The same list again: nothing.
    ASSERT_TRUE(f.app.update(first).ok());
    EXPECT_TRUE(f.layer->take_operations().empty());

    // One checkbox: that entry, in both menus.
    Items second = first;
    second[1] = check("grid", "Grid", true);
    ASSERT_TRUE(f.app.update(second).ok());
    EXPECT_EQ(f.layer->take_operations(),
              (Lines{"primary remove 1", "primary insert 1 check \"Grid\"", "secondary remove 1",
                     "secondary insert 1 check \"Grid\""}));

    // A child of a submenu that keeps its label: inside it; disabling it is applied too.
    Items third = second;
    third[2] = submenu("Edit", {item("undo", "Undo"), item("redo", "Redo again")}, false);
    ASSERT_TRUE(f.app.update(third).ok());
    EXPECT_EQ(f.layer->take_operations(),
              (Lines{"primary remove 2/1", "primary insert 2/1 item \"Redo again\"",
                     "primary enable 2 false", "secondary remove 2/1",
                     "secondary insert 2/1 item \"Redo again\"", "secondary enable 2 false"}));

    // A renamed submenu is replaced whole.
    Items fourth = third;
    fourth[2] = submenu("Change", {item("undo", "Undo")});
    ASSERT_TRUE(f.app.update(fourth).ok());
    const Lines ops = f.layer->take_operations();
    EXPECT_EQ(ops[0], "primary remove 2");
    EXPECT_EQ(ops[1], "primary insert 2 submenu \"Change\"");
    EXPECT_EQ(f.app.items(), fourth);
}

TEST(AppMenu, WindowsAreSetUpOnceOnThePrimaryMenu) {
    Fixture f;
    ASSERT_TRUE(f.app.init_for_window(4).ok());
    Status again = f.app.init_for_window(4);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), menu::kAlreadyInitialized);
    EXPECT_TRUE(f.app.init_for_window(5).ok());
    EXPECT_EQ(f.layer->take_operations(), (Lines{"primary init 4", "primary init 5"}));
}

TEST(AppMenu, ContextMenusShowEveryTopLevelItem) {
    Fixture f;
    ASSERT_TRUE(
        f.app
            .show_context_menu({7, nullptr, std::nullopt},
                               {item("a", "A", false, false),
                                submenu("S", {item("b", "B", false, true), item("c", "C")})})
            .ok());
    EXPECT_EQ(f.layer->take_operations(),
              (Lines{"context insert 0 item \"A\"", "context insert 1 submenu \"S\"",
                     "context popup 7"}));
}

TEST(AppMenu, ShortcutsMatchEnabledAccelerators) {
    log::LogCapture capture;
    Fixture f;
    ASSERT_TRUE(
        f.app
            .update(
                {item("undo", "Undo", false, false, keys("KeyZ", false, false, true)),
                 item("redo", "Redo", true, true, keys("KeyZ", true, true)),
                 item("off", "Off", true, true, keys("KeyO", true), false),
                 submenu("Dis", {item("inner", "Inner", true, true, keys("KeyI", true))}, false),
                 item("plus", "Plus", true, true, keys("Ctrl+Plus", true))})
            .ok());
    EXPECT_TRUE(capture.contains(log::Level::Warn, "Failed to parse accelerator key: Ctrl+Plus"));
    struct Case {
        request::Shortcut shortcut;
        std::optional<std::string> id;
    } cases[] = {
        {{true, false, false, false, "KeyZ"}, "undo"},
        {{true, true, false, false, "KeyZ"}, "redo"},
        {{false, false, false, false, "KeyZ"}, std::nullopt},
        {{true, false, false, false, "KeyO"}, std::nullopt},  // disabled
        {{true, false, false, false, "KeyI"}, "inner"},       // in a disabled submenu
        {{true, false, false, false, "Ctrl+Plus"}, "plus"},   // matched by text
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.app.handle_shortcut(c.shortcut), c.id) << c.shortcut.code;
}

}  // namespace
}  // namespace velmora::window
