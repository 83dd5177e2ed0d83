#include <array>
#include <set>

#include "velmora/menu/menu.hpp"

namespace velmora::menu {
namespace {

// The UI Events KeyboardEvent `code` values.
const std::set<std::string_view>& key_codes() {
    static const std::set<std::string_view> codes = [] {
        std::set<std::string_view> s = {"Backquote",
                                        "Backslash",
                                        "BracketLeft",
                                        "BracketRight",
                                        "Comma",
                                        "Equal",
                                        "IntlBackslash",
                                        "IntlRo",
                                        "IntlYen",
                                        "Minus",
                                        "Period",
                                        "Quote",
                                        "Semicolon",
                                        "Slash",
                                        "AltLeft",
                                        "AltRight",
                                        "Backspace",
                                        "CapsLock",
                                        "ContextMenu",
                                        "ControlLeft",
                                        "ControlRight",
                                        "Enter",
                                        "MetaLeft",
                                        "MetaRight",
                                        "ShiftLeft",
                                        "ShiftRight",
                                        "Space",
                                        "Tab",
                                        "Convert",
                                        "KanaMode",
                                        "Lang1",
                                        "Lang2",
                                        "Lang3",
                                        "Lang4",
                                        "Lang5",
                                        "NonConvert",
                                        "Delete",
                                        "End",
                                        "Help",
                                        "Home",
                                        "Insert",
                                        "PageDown",
                                        "PageUp",
                                        "ArrowDown",
                                        "ArrowLeft",
                                        "ArrowRight",
                                        "ArrowUp",
                                        "NumLock",
                                        "NumpadAdd",
                                        "NumpadBackspace",
                                        "NumpadClear",
                                        "NumpadClearEntry",
                                        "NumpadComma",
                                        "NumpadDecimal",
                                        "NumpadDivide",
                                        "NumpadEnter",
                                        "NumpadEqual",
                                        "NumpadHash",
                                        "NumpadMemoryAdd",
                                        "NumpadMemoryClear",
                                        "NumpadMemoryRecall",
                                        "NumpadMemoryStore",
                                        "NumpadMemorySubtract",
                                        "NumpadMultiply",
                                        "NumpadParenLeft",
                                        "NumpadParenRight",
                                        "NumpadStar",
                                        "NumpadSubtract",
                                        "Escape",
                                        "Fn",
                                        "FnLock",
                                        "PrintScreen",
                                        "ScrollLock",
                                        "Pause",
                                        "BrowserBack",
                                        "BrowserFavorites",
                                        "BrowserForward",
                                        "BrowserHome",
                                        "BrowserRefresh",
                                        "BrowserSearch",
                                        "BrowserStop",
                                        "Eject",
                                        "LaunchApp1",
                                        "LaunchApp2",
                                        "LaunchMail",
                                        "MediaPlayPause",
                                        "MediaSelect",
                                        "MediaStop",
                                        "MediaTrackNext",
                                        "MediaTrackPrevious",
                                        "Power",
                                        "Sleep",
                                        "AudioVolumeDown",
                                        "AudioVolumeMute",
                                        "AudioVolumeUp",
                                        "WakeUp",
                                        "Hyper",
                                        "Super",
                                        "Turbo",
                                        "Abort",
                                        "Resume",
                                        "Suspend",
                                        "Again",
                                        "Copy",
                                        "Cut",
                                        "Find",
                                        "Open",
                                        "Paste",
                                        "Props",
                                        "Select",
                                        "Undo",
                                        "Hiragana",
                                        "Katakana",
                                        "Unidentified"};
        static const std::array<std::string, 26> letters = [] {
            std::array<std::string, 26> a;
            for (int i = 0; i < 26; ++i) a[i] = std::string("Key") + char('A' + i);
            return a;
        }();
        static const std::array<std::string, 10> digits = [] {
            std::array<std::string, 10> a;
            for (int i = 0; i < 10; ++i) a[i] = "Digit" + std::to_string(i);
            return a;
        }();
        static const std::array<std::string, 10> numpad = [] {
            std::array<std::string, 10> a;
            for (int i = 0; i < 10; ++i) a[i] = "Numpad" + std::to_string(i);
            return a;
        }();
        static const std::array<std::string, 24> functions = [] {
            std::array<std::string, 24> a;
            for (int i = 0; i < 24; ++i) a[i] = "F" + std::to_string(i + 1);
            return a;
        }();
        for (const auto& v : letters) s.insert(v);
        for (const auto& v : digits) s.insert(v);
        for (const auto& v : numpad) s.insert(v);
        for (const auto& v : functions) s.insert(v);
        return s;
    }();
    return codes;
}

}  // namespace

Accelerator::Accelerator(std::optional<std::uint32_t> mods, std::string code)
    : modifiers(mods.value_or(0)), key(std::move(code)) {
    if (modifiers & kMeta) modifiers = (modifiers & ~std::uint32_t(kMeta)) | kSuper;
}

bool is_key_code(std::string_view code) {
    return key_codes().contains(code);
}

std::string display_text(const Accelerator& a) {
    std::string text;
    if (a.modifiers & kControl) text += "Ctrl+";
    if (a.modifiers & kShift) text += "Shift+";
    if (a.modifiers & kAlt) text += "Alt+";
    if (a.modifiers & kSuper) text += "Windows+";
    const std::string_view k = a.key;
    if (k.size() == 4 && k.starts_with("Key") && k[3] >= 'A' && k[3] <= 'Z') return text + k[3];
    if (k.size() == 6 && k.starts_with("Digit") && k[5] >= '0' && k[5] <= '9') return text + k[5];
    static const std::pair<std::string_view, std::string_view> named[] = {
        {"Backquote", "`"},      {"Backslash", "\\"}, {"BracketLeft", "["},  {"BracketRight", "]"},
        {"Comma", ","},          {"Equal", "="},      {"Minus", "-"},        {"Period", "."},
        {"Quote", "'"},          {"Semicolon", ";"},  {"Slash", "/"},        {"Space", "Space"},
        {"Tab", "Tab"},          {"Insert", "Ins"},   {"Delete", "Del"},     {"PageUp", "PgUp"},
        {"PageDown", "PgDn"},    {"ArrowUp", "Up"},   {"ArrowDown", "Down"}, {"ArrowLeft", "Left"},
        {"ArrowRight", "Right"}, {"Escape", "Esc"}};
    for (const auto& [code, shown] : named)
        if (k == code) return text + std::string(shown);
    return text + std::string(k);
}

namespace {

struct PredefinedRow {
    Predefined kind;
    std::string_view name;
    std::string_view label;
    std::uint32_t modifiers;  // with `key`, the accelerator shown
    std::string_view key;
};

constexpr PredefinedRow kPredefined[] = {
    {Predefined::Copy, "Copy", "&Copy", kControl, "KeyC"},
    {Predefined::Cut, "Cut", "Cu&t", kControl, "KeyX"},
    {Predefined::Paste, "Paste", "&Paste", kControl, "KeyV"},
    {Predefined::SelectAll, "SelectAll", "Select &All", kControl, "KeyA"},
    {Predefined::Undo, "Undo", "Undo", kControl, "KeyZ"},
    {Predefined::Redo, "Redo", "Redo", kControl, "KeyY"},
    {Predefined::Minimize, "Minimize", "&Minimize", kControl, "KeyM"},
    {Predefined::Maximize, "Maximize", "Ma&ximize", 0, ""},
    {Predefined::ToggleFullScreen, "ToggleFullScreen", "Toggle Full Screen", 0, ""},
    {Predefined::Hide, "Hide", "&Hide", kControl, "KeyH"},
    {Predefined::HideOthers, "HideOthers", "Hide Others", kControl | kAlt, "KeyH"},
    {Predefined::ShowAll, "ShowAll", "Show All", 0, ""},
    {Predefined::Close, "Close", "Close", kAlt, "F4"},
    {Predefined::Exit, "Exit", "&Exit", 0, ""},
    {Predefined::About, "About", "&About", 0, ""},
    {Predefined::Services, "Services", "Services", 0, ""},
    {Predefined::BringAllToFront, "BringAllToFront", "Bring All to Front", 0, ""},
};

const PredefinedRow& row_of(Predefined p) {
    for (const PredefinedRow& row : kPredefined)
        if (row.kind == p) return row;
    return kPredefined[0];
}

}  // namespace

std::string_view predefined_name(Predefined p) {
    return row_of(p).name;
}

std::string_view default_label(Predefined p) {
    return row_of(p).label;
}

std::optional<Accelerator> default_accelerator_for(Predefined p) {
    const PredefinedRow& row = row_of(p);
    if (row.key.empty()) return std::nullopt;
    return Accelerator(row.modifiers, std::string(row.key));
}

std::string_view kind_name(EntryKind kind) {
    switch (kind) {
        case EntryKind::Item:
            return "item";
        case EntryKind::Check:
            return "check";
        case EntryKind::Submenu:
            return "submenu";
        case EntryKind::Separator:
            return "separator";
        case EntryKind::Predefined:
            return "predefined";
    }
    return "";
}

std::string mnemonic_label(std::string_view label) {
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char c = label[i];
        if (c == '&') {
            if (i + 1 < label.size() && label[i + 1] == '&') {
                out += '&';
                ++i;
            } else {
                out += '_';
            }
        } else if (c == '_') {
            out += "__";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace velmora::menu
