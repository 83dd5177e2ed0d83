// Display texts of accelerators, key codes and mnemonics.

#include <gtest/gtest.h>

#include "velmora/menu/menu.hpp"

namespace velmora::menu {
namespace {

TEST(Accelerators, DisplayTexts) {
    struct Case {
        std::uint32_t modifiers;
        const char* key;
        const char* text;
    } cases[] = {
        {kControl, "KeyZ", "Ctrl+Z"},
        {kShift | kControl, "KeyZ", "Ctrl+Shift+Z"},
        {kAlt, "F4", "Alt+F4"},
        {kMeta, "Comma", "Windows+,"},
        {0, "Enter", "Enter"},
        {kControl | kAlt | kShift | kSuper, "Digit7", "Ctrl+Shift+Alt+Windows+7"},
        {0, "Backquote", "`"},
        {0, "Backslash", "\\"},
        {0, "PageDown", "PgDn"},
        {0, "ArrowLeft", "Left"},
        {0, "Escape", "Esc"},
        {0, "NumpadAdd", "NumpadAdd"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(display_text(Accelerator(c.modifiers, c.key)), c.text) << c.key;
    EXPECT_EQ(Accelerator(kMeta | kShift, "KeyA").modifiers, kSuper | kShift);
}

TEST(Accelerators, KeyCodesAndMnemonics) {
    for (const char* code : {"KeyA", "Digit0", "F24", "Numpad9", "ArrowUp", "Unidentified"})
        EXPECT_TRUE(is_key_code(code)) << code;
    for (const char* code : {"", "keya", "Ctrl+A", "F25", "A"}) EXPECT_FALSE(is_key_code(code));
    EXPECT_EQ(mnemonic_label("&File"), "_File");
    EXPECT_EQ(mnemonic_label("Save && Quit"), "Save & Quit");
    EXPECT_EQ(mnemonic_label("snake_case"), "snake__case");
}

}  // namespace
}  // namespace velmora::menu
