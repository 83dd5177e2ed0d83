#include "velmora/pellix/keyboard.hpp"

// Ours before Xlib, which defines a macro named Status.
#include "velmora/base/result.hpp"
#include "window_shared.hpp"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "window_shared.hpp"

// Xlib names a type Status; ours is the result type.
#undef Status

namespace velmora::pellix {
namespace {

// W3C code values by evdev code (X key code - 8).
const std::unordered_map<std::uint32_t, const char*>& evdev_codes() {
    static const std::unordered_map<std::uint32_t, const char*> table = [] {
        std::unordered_map<std::uint32_t, const char*> t = {
            {1, "Escape"},
            {11, "Digit0"},
            {12, "Minus"},
            {13, "Equal"},
            {14, "Backspace"},
            {15, "Tab"},
            {26, "BracketLeft"},
            {27, "BracketRight"},
            {28, "Enter"},
            {29, "ControlLeft"},
            {39, "Semicolon"},
            {40, "Quote"},
            {41, "Backquote"},
            {42, "ShiftLeft"},
            {43, "Backslash"},
            {51, "Comma"},
            {52, "Period"},
            {53, "Slash"},
            {54, "ShiftRight"},
            {55, "NumpadMultiply"},
            {56, "AltLeft"},
            {57, "Space"},
            {58, "CapsLock"},
            {69, "NumLock"},
            {70, "ScrollLock"},
            {71, "Numpad7"},
            {72, "Numpad8"},
            {73, "Numpad9"},
            {74, "NumpadSubtract"},
            {75, "Numpad4"},
            {76, "Numpad5"},
            {77, "Numpad6"},
            {78, "NumpadAdd"},
            {79, "Numpad1"},
            {80, "Numpad2"},
            {81, "Numpad3"},
            {82, "Numpad0"},
            {83, "NumpadDecimal"},
            {86, "IntlBackslash"},
            {87, "F11"},
            {88, "F12"},
            {89, "IntlRo"},
            {92, "Convert"},
            {93, "KanaMode"},
            {94, "NonConvert"},
            {96, "NumpadEnter"},
            {97, "ControlRight"},
            {98, "NumpadDivide"},
            {99, "PrintScreen"},
            {100, "AltRight"},
            {102, "Home"},
            {103, "ArrowUp"},
            {104, "PageUp"},
            {105, "ArrowLeft"},
            {106, "ArrowRight"},
            {107, "End"},
            {108, "ArrowDown"},
            {109, "PageDown"},
            {110, "Insert"},
            {111, "Delete"},
            {113, "AudioVolumeMute"},
            {114, "AudioVolumeDown"},
            {115, "AudioVolumeUp"},
            {116, "Power"},
            {117, "NumpadEqual"},
            {119, "Pause"},
            {121, "NumpadComma"},
            {122, "Lang1"},
            {123, "Lang2"},
            {124, "IntlYen"},
            {125, "MetaLeft"},
            {126, "MetaRight"},
            {127, "ContextMenu"},
            {140, "LaunchApp2"},
            {142, "Sleep"},
            {155, "LaunchMail"},
            {156, "BrowserFavorites"},
            {158, "BrowserBack"},
            {159, "BrowserForward"},
            {163, "MediaTrackNext"},
            {164, "MediaPlayPause"},
            {165, "MediaTrackPrevious"},
            {166, "MediaStop"},
            {172, "BrowserHome"},
            {173, "BrowserRefresh"},
            {217, "BrowserSearch"},
            {226, "MediaSelect"},
        };
        static const char* digits[] = {"Digit1", "Digit2", "Digit3", "Digit4", "Digit5",
                                       "Digit6", "Digit7", "Digit8", "Digit9"};
        for (std::uint32_t i = 0; i < 9; ++i) t[2 + i] = digits[i];
        static const char* row1[] = {"KeyQ", "KeyW", "KeyE", "KeyR", "KeyT",
                                     "KeyY", "KeyU", "KeyI", "KeyO", "KeyP"};
        for (std::uint32_t i = 0; i < 10; ++i) t[16 + i] = row1[i];
        static const char* row2[] = {"KeyA", "KeyS", "KeyD", "KeyF", "KeyG",
                                     "KeyH", "KeyJ", "KeyK", "KeyL"};
        for (std::uint32_t i = 0; i < 9; ++i) t[30 + i] = row2[i];
        static const char* row3[] = {"KeyZ", "KeyX", "KeyC", "KeyV", "KeyB", "KeyN", "KeyM"};
        for (std::uint32_t i = 0; i < 7; ++i) t[44 + i] = row3[i];
        static const char* f1[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"};
        for (std::uint32_t i = 0; i < 10; ++i) t[59 + i] = f1[i];
        static const char* f13[] = {"F13", "F14", "F15", "F16", "F17", "F18",
                                    "F19", "F20", "F21", "F22", "F23", "F24"};
        for (std::uint32_t i = 0; i < 12; ++i) t[183 + i] = f13[i];
        return t;
    }();
    return table;
}

// W3C key values of keysyms that produce no character.
const std::unordered_map<xkb_keysym_t, const char*>& named_keys() {
    static const std::unordered_map<xkb_keysym_t, const char*> table = [] {
        std::unordered_map<xkb_keysym_t, const char*> t = {
            {XKB_KEY_Return, "Enter"},
            {XKB_KEY_KP_Enter, "Enter"},
            {XKB_KEY_ISO_Enter, "Enter"},
            {XKB_KEY_Tab, "Tab"},
            {XKB_KEY_ISO_Left_Tab, "Tab"},
            {XKB_KEY_KP_Tab, "Tab"},
            {XKB_KEY_BackSpace, "Backspace"},
            {XKB_KEY_Escape, "Escape"},
            {XKB_KEY_space, "Space"},
            {XKB_KEY_KP_Space, "Space"},
            {XKB_KEY_Shift_L, "Shift"},
            {XKB_KEY_Shift_R, "Shift"},
            {XKB_KEY_Control_L, "Control"},
            {XKB_KEY_Control_R, "Control"},
            {XKB_KEY_Alt_L, "Alt"},
            {XKB_KEY_Alt_R, "Alt"},
            {XKB_KEY_Meta_L, "Alt"},
            {XKB_KEY_Meta_R, "Alt"},
            {XKB_KEY_ISO_Level3_Shift, "AltGraph"},
            {XKB_KEY_Mode_switch, "AltGraph"},
            {XKB_KEY_Super_L, "Super"},
            {XKB_KEY_Super_R, "Super"},
            {XKB_KEY_Hyper_L, "Super"},
            {XKB_KEY_Hyper_R, "Super"},
            {XKB_KEY_Caps_Lock, "CapsLock"},
            {XKB_KEY_Num_Lock, "NumLock"},
            {XKB_KEY_Scroll_Lock, "ScrollLock"},
            {XKB_KEY_Pause, "Pause"},
            {XKB_KEY_Break, "Pause"},
            {XKB_KEY_Print, "PrintScreen"},
            {XKB_KEY_Sys_Req, "PrintScreen"},
            {XKB_KEY_Home, "Home"},
            {XKB_KEY_KP_Home, "Home"},
            {XKB_KEY_End, "End"},
            {XKB_KEY_KP_End, "End"},
            {XKB_KEY_Prior, "PageUp"},
            {XKB_KEY_KP_Prior, "PageUp"},
            {XKB_KEY_Next, "PageDown"},
            {XKB_KEY_KP_Next, "PageDown"},
            {XKB_KEY_Left, "ArrowLeft"},
            {XKB_KEY_KP_Left, "ArrowLeft"},
            {XKB_KEY_Up, "ArrowUp"},
            {XKB_KEY_KP_Up, "ArrowUp"},
            {XKB_KEY_Right, "ArrowRight"},
            {XKB_KEY_KP_Right, "ArrowRight"},
            {XKB_KEY_Down, "ArrowDown"},
            {XKB_KEY_KP_Down, "ArrowDown"},
            {XKB_KEY_Insert, "Insert"},
            {XKB_KEY_KP_Insert, "Insert"},
            {XKB_KEY_Delete, "Delete"},
            {XKB_KEY_KP_Delete, "Delete"},
            {XKB_KEY_Clear, "Clear"},
            {XKB_KEY_KP_Begin, "Clear"},
            {XKB_KEY_Menu, "ContextMenu"},
            {XKB_KEY_Help, "Help"},
            {XKB_KEY_Select, "Select"},
            {XKB_KEY_Execute, "Execute"},
            {XKB_KEY_Henkan, "Convert"},
            {XKB_KEY_Muhenkan, "NonConvert"},
            {XKB_KEY_Hiragana_Katakana, "KanaMode"},
            {XKB_KEY_XF86AudioMute, "AudioVolumeMute"},
            {XKB_KEY_XF86AudioLowerVolume, "AudioVolumeDown"},
            {XKB_KEY_XF86AudioRaiseVolume, "AudioVolumeUp"},
            {XKB_KEY_XF86AudioPlay, "MediaPlayPause"},
            {XKB_KEY_XF86AudioPause, "MediaPlayPause"},
            {XKB_KEY_XF86AudioStop, "MediaStop"},
            {XKB_KEY_XF86AudioNext, "MediaTrackNext"},
            {XKB_KEY_XF86AudioPrev, "MediaTrackPrevious"},
            {XKB_KEY_XF86Back, "BrowserBack"},
            {XKB_KEY_XF86Forward, "BrowserForward"},
            {XKB_KEY_XF86Refresh, "BrowserRefresh"},
            {XKB_KEY_XF86Stop, "BrowserStop"},
            {XKB_KEY_XF86Search, "BrowserSearch"},
            {XKB_KEY_XF86Favorites, "BrowserFavorites"},
            {XKB_KEY_XF86HomePage, "BrowserHome"},
            {XKB_KEY_XF86Mail, "LaunchMail"},
            {XKB_KEY_XF86Calculator, "LaunchApplication2"},
            {XKB_KEY_XF86Sleep, "Standby"},
        };
        static const char* f[] = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",
                                  "F9",  "F10", "F11", "F12", "F13", "F14", "F15", "F16",
                                  "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};
        for (xkb_keysym_t i = 0; i < 24; ++i) t[XKB_KEY_F1 + i] = f[i];
        return t;
    }();
    return table;
}

// The spacing accent a dead keysym stands for.
const char* dead_accent(xkb_keysym_t sym) {
    switch (sym) {
        case XKB_KEY_dead_grave:
            return "`";
        case XKB_KEY_dead_acute:
            return "\xC2\xB4";  // ´
        case XKB_KEY_dead_circumflex:
            return "^";
        case XKB_KEY_dead_tilde:
            return "~";
        case XKB_KEY_dead_macron:
            return "\xC2\xAF";  // ¯
        case XKB_KEY_dead_breve:
            return "\xCB\x98";  // ˘
        case XKB_KEY_dead_abovedot:
            return "\xCB\x99";  // ˙
        case XKB_KEY_dead_diaeresis:
            return "\xC2\xA8";  // ¨
        case XKB_KEY_dead_abovering:
            return "\xCB\x9A";  // ˚
        case XKB_KEY_dead_doubleacute:
            return "\xCB\x9D";  // ˝
        case XKB_KEY_dead_caron:
            return "\xCB\x87";  // ˇ
        case XKB_KEY_dead_cedilla:
            return "\xC2\xB8";  // ¸
        case XKB_KEY_dead_ogonek:
            return "\xCB\x9B";  // ˛
        default:
            return nullptr;
    }
}

bool is_dead(xkb_keysym_t sym) {
    return sym >= XKB_KEY_dead_grave && sym <= XKB_KEY_dead_greek;
}

std::string keysym_text(xkb_keysym_t sym) {
    char buffer[16] = {};
    const int n = xkb_keysym_to_utf8(sym, buffer, sizeof buffer);
    if (n <= 1) return {};
    std::string text(buffer);
    // Control characters are not a key's character.
    if (text.size() == 1 && (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7f))
        return {};
    return text;
}

std::optional<std::string> text_of_key(const LogicalKey& key) {
    if (key.kind == LogicalKey::Kind::Character) return key.text;
    if (key.kind != LogicalKey::Kind::Named) return std::nullopt;
    if (key.text == "Enter") return std::string("\r");
    if (key.text == "Tab") return std::string("\t");
    if (key.text == "Space") return std::string(" ");
    if (key.text == "Backspace") return std::string("\x08");
    if (key.text == "Escape") return std::string("\x1b");
    return std::nullopt;
}

// The display's keymap (xkbcommon over GDK's own connection), read again when the layout
// changes.
struct Layout {
    std::mutex mutex;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    bool stale = true;
    bool setup = false;
};

Layout& layout() {
    static Layout* l = new Layout();
    return *l;
}

void on_keys_changed(GdkKeymap*, gpointer) {
    std::lock_guard lock(layout().mutex);
    layout().stale = true;
}

// The current keymap with a reference, or null (no XKB).
xkb_keymap* current_keymap() {
    Layout& l = layout();
    std::lock_guard lock(l.mutex);
    if (!l.stale && l.keymap) return xkb_keymap_ref(l.keymap);
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    xcb_connection_t* connection = XGetXCBConnection(gdk_x11_display_get_xdisplay(display));
    if (!l.setup) {
        if (!xkb_x11_setup_xkb_extension(connection, 1, 0, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                         nullptr, nullptr, nullptr, nullptr))
            return nullptr;
        l.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        g_signal_connect(gdk_keymap_get_for_display(display), "keys-changed",
                         G_CALLBACK(on_keys_changed), nullptr);
        l.setup = true;
    }
    if (!l.context) return nullptr;
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    xkb_keymap* fresh = device >= 0 ? xkb_x11_keymap_new_from_device(l.context, connection, device,
                                                                     XKB_KEYMAP_COMPILE_NO_FLAGS)
                                    : nullptr;
    if (fresh) {
        if (l.keymap) xkb_keymap_unref(l.keymap);
        l.keymap = fresh;
        l.stale = false;
    }
    return l.keymap ? xkb_keymap_ref(l.keymap) : nullptr;
}

// An xkb state holding X core modifier bits (Shift, Lock, Control, Mod1..Mod5) and a group.
struct KeyState {
    xkb_keymap* keymap;
    xkb_state* state;
    KeyState(xkb_keymap* map, std::uint32_t core_mods, std::uint32_t group)
        : keymap(map), state(xkb_state_new(map)) {
        static const char* names[] = {XKB_MOD_NAME_SHIFT,
                                      XKB_MOD_NAME_CAPS,
                                      XKB_MOD_NAME_CTRL,
                                      "Mod1",
                                      "Mod2",
                                      "Mod3",
                                      "Mod4",
                                      "Mod5"};
        xkb_mod_mask_t mask = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (!(core_mods & (1u << bit))) continue;
            const xkb_mod_index_t index = xkb_keymap_mod_get_index(map, names[bit]);
            if (index != XKB_MOD_INVALID) mask |= 1u << index;
        }
        xkb_state_update_mask(state, mask, 0, 0, 0, 0, group);
    }
    ~KeyState() { xkb_state_unref(state); }
    xkb_keysym_t sym(std::uint32_t keycode) const {
        return xkb_state_key_get_one_sym(state, keycode);
    }
    std::string utf8(std::uint32_t keycode) const {
        char buffer[64] = {};
        xkb_state_key_get_utf8(state, keycode, buffer, sizeof buffer);
        return buffer;
    }
};

constexpr std::uint32_t kShiftMask = 1u << 0;
constexpr std::uint32_t kLockMask = 1u << 1;
constexpr std::uint32_t kControlMask = 1u << 2;
constexpr std::uint32_t kMod1Mask = 1u << 3;
constexpr std::uint32_t kMod2Mask = 1u << 4;  // Num Lock
constexpr std::uint32_t kMod4Mask = 1u << 6;
constexpr std::uint32_t kMod5Mask = 1u << 7;  // AltGr

// The layout-independent state after a key event: the event's state (before the key), with the
// key's own modifier added on its press and taken away on its release.
ModifiersState modifiers_after(std::uint32_t core_mods, xkb_keysym_t own, bool pressed) {
    bool shift = core_mods & kShiftMask, control = core_mods & kControlMask,
         alt = core_mods & kMod1Mask, super = core_mods & kMod4Mask,
         alt_graph = core_mods & kMod5Mask;
    switch (own) {
        case XKB_KEY_Shift_L:
        case XKB_KEY_Shift_R:
            shift = pressed;
            break;
        case XKB_KEY_Control_L:
        case XKB_KEY_Control_R:
            control = pressed;
            break;
        case XKB_KEY_Alt_L:
        case XKB_KEY_Alt_R:
        case XKB_KEY_Meta_L:
        case XKB_KEY_Meta_R:
            alt = pressed;
            break;
        case XKB_KEY_Super_L:
        case XKB_KEY_Super_R:
            super = pressed;
            break;
        case XKB_KEY_ISO_Level3_Shift:
        case XKB_KEY_Mode_switch:
            alt_graph = pressed;
            break;
        default:
            break;
    }
    ModifiersState m = 0;
    if (shift) m |= kShift;
    // AltGr is not Control and Alt.
    if (control && !alt_graph) m |= kControl;
    if (alt && !alt_graph) m |= kAlt;
    if (super) m |= kSuper;
    return m;
}

int focused_windows = 0;

}  // namespace

PhysicalKeyCode physical_key_from_keycode(std::uint32_t keycode) {
    if (keycode >= 8) {
        auto it = evdev_codes().find(keycode - 8);
        if (it != evdev_codes().end()) return {it->second, 0};
    }
    return {"", keycode};
}

KeyLocation key_location(const PhysicalKeyCode& code) {
    const std::string& c = code.code;
    if (c == "ShiftLeft" || c == "ControlLeft" || c == "AltLeft" || c == "MetaLeft")
        return KeyLocation::Left;
    if (c == "ShiftRight" || c == "ControlRight" || c == "AltRight" || c == "MetaRight")
        return KeyLocation::Right;
    if (c.rfind("Numpad", 0) == 0) return KeyLocation::Numpad;
    return KeyLocation::Standard;
}

LogicalKey logical_key_from_keysym(std::uint32_t keysym, std::uint32_t keycode) {
    LogicalKey key;
    if (is_dead(keysym)) {
        key.kind = LogicalKey::Kind::Dead;
        if (const char* accent = dead_accent(keysym)) key.dead = accent;
        return key;
    }
    if (auto it = named_keys().find(keysym); it != named_keys().end()) {
        key.kind = LogicalKey::Kind::Named;
        key.text = it->second;
        return key;
    }
    std::string text = keysym_text(keysym);
    if (!text.empty()) {
        key.kind = LogicalKey::Kind::Character;
        key.text = std::move(text);
        return key;
    }
    key.kind = LogicalKey::Kind::Unidentified;
    key.xkb_keycode = keycode;
    return key;
}

namespace detail {

// Per window: an observing simple input-method context (it never talks to an input-method
// daemon), the keys held, and the modifier state last reported.
struct KeyboardData {
    WindowShared* shared = nullptr;
    GtkIMContext* im = nullptr;
    std::vector<std::string> commits;
    std::set<std::uint32_t> held;
    ModifiersState modifiers = 0;
    bool focused = false;
};

void KeyboardDataDeleter::operator()(KeyboardData* data) const {
    if (!data) return;
    if (data->focused) --focused_windows;
    if (data->im) g_object_unref(data->im);
    delete data;
}

bool any_window_focused() {
    return focused_windows > 0;
}

namespace {

void deliver_modifiers(KeyboardData& k, ModifiersState modifiers, bool always) {
    if (!always && modifiers == k.modifiers) return;
    k.modifiers = modifiers;
    WindowEvent e{k.shared->id, WindowEvent::Kind::ModifiersChanged};
    e.modifiers = modifiers;
    k.shared->deliver(std::move(e));
}

void deliver_key(KeyboardData& k, KeyEvent key, bool synthetic) {
    WindowEvent e{k.shared->id, WindowEvent::Kind::KeyboardInput};
    e.key = std::move(key);
    e.is_synthetic = synthetic;
    k.shared->deliver(std::move(e));
}

LogicalKey without_modifiers(xkb_keymap* keymap, std::uint32_t keycode, std::uint32_t group) {
    KeyState plain(keymap, 0, group);
    const xkb_keysym_t sym = plain.sym(keycode);
    LogicalKey key = logical_key_from_keysym(sym, keycode);
    if (key.kind == LogicalKey::Kind::Dead) {
        // A dead key stands for its accent here.
        if (key.dead) return LogicalKey{LogicalKey::Kind::Character, *key.dead, std::nullopt, 0};
        return LogicalKey{LogicalKey::Kind::Unidentified, "", std::nullopt, 0};
    }
    return key;
}

// True when the text is a single user-perceived character (one base and its combining marks).
bool one_grapheme(const std::string& text) {
    if (text.empty()) return false;
    const gchar* p = text.c_str();
    const gchar* end = p + text.size();
    if (!g_utf8_validate(p, text.size(), nullptr)) return false;
    int bases = 0;
    for (; p < end; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        const GUnicodeType type = g_unichar_type(c);
        if (type != G_UNICODE_NON_SPACING_MARK && type != G_UNICODE_ENCLOSING_MARK &&
            type != G_UNICODE_SPACING_MARK && c != 0x200D && !(c >= 0xFE00 && c <= 0xFE0F))
            ++bases;
    }
    return bases == 1;
}

void on_commit(GtkIMContext*, gchar* text, gpointer data) {
    static_cast<KeyboardData*>(data)->commits.emplace_back(text ? text : "");
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto& k = *static_cast<KeyboardData*>(data);
    const bool pressed = event->type == GDK_KEY_PRESS;
    const std::uint32_t keycode = event->hardware_keycode;
    const std::uint32_t group = event->group;
    const std::uint32_t core = event->state & 0xff;

    xkb_keymap* keymap = current_keymap();
    if (!keymap) return FALSE;
    KeyState all(keymap, core, group);
    KeyState no_control(keymap, core & ~kControlMask, group);
    KeyState base(keymap, core & kMod2Mask, group);  // the key's own keysym, Num Lock kept
    const xkb_keysym_t own = base.sym(keycode);

    deliver_modifiers(k, modifiers_after(core, own, pressed), false);

    KeyEvent key;
    key.physical_key = physical_key_from_keycode(keycode);
    key.location = key_location(key.physical_key);
    key.state = pressed ? ElementState::Pressed : ElementState::Released;
    key.repeat = pressed && k.held.count(keycode) > 0;
    if (pressed)
        k.held.insert(keycode);
    else
        k.held.erase(keycode);
    key.logical_key = logical_key_from_keysym(no_control.sym(keycode), keycode);
    key.key_without_modifiers = without_modifiers(keymap, keycode, group);

    // What the simple input method makes of the key (a dead key waits for the next one).
    k.commits.clear();
    gtk_im_context_filter_keypress(k.im, event);
    std::vector<std::string> commits = std::move(k.commits);
    k.commits.clear();

    if (pressed) {
        std::string all_text = all.utf8(keycode);
        if (!all_text.empty()) key.text_with_all_modifiers = all_text;
        const bool control = core & kControlMask;
        if (!commits.empty()) {
            std::string joined;
            for (const std::string& c : commits) joined += c;
            key.text = joined;
            // A composed text (a dead key's accent included) is also what X would give.
            if (!control) key.text_with_all_modifiers = joined;
        } else if (key.logical_key.kind != LogicalKey::Kind::Dead) {
            key.text = text_of_key(key.logical_key);
        }
        if (key.text && key.logical_key.kind == LogicalKey::Kind::Character && !control &&
            !commits.empty()) {
            if (one_grapheme(*key.text)) key.logical_key.text = *key.text;
        }
        if (!key.text_with_all_modifiers && key.text) key.text_with_all_modifiers = key.text;
    }
    xkb_keymap_unref(keymap);
    deliver_key(k, std::move(key), false);
    for (std::string& text : commits) {
        WindowEvent e{k.shared->id, WindowEvent::Kind::ReceivedImeText};
        e.text = std::move(text);
        k.shared->deliver(std::move(e));
    }
    return FALSE;  // the focused child still gets the key
}

// Synthetic events for the keys held across a focus change: Caps Lock first; on a gain the
// other keys in code order and then the modifiers, on a loss the modifiers first.
void synthesize_held_keys(KeyboardData& k, bool pressed) {
    GdkDisplay* display = gtk_widget_get_display(k.shared->window);
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    char bits[32] = {};
    XQueryKeymap(gdk_x11_display_get_xdisplay(display), bits);
    xkb_keymap* keymap = current_keymap();
    if (!keymap) return;
    GdkKeymap* gdk_keymap = gdk_keymap_get_for_display(display);
    const bool caps_on = gdk_keymap_get_caps_lock_state(gdk_keymap);
    const bool num_on = gdk_keymap_get_num_lock_state(gdk_keymap);
    KeyState plain(keymap, num_on ? kMod2Mask : 0, 0);
    KeyState with_caps(keymap, (caps_on ? kLockMask : 0) | (num_on ? kMod2Mask : 0), 0);

    std::vector<std::uint32_t> caps, others, modifiers;
    static const char* modifier_order[] = {"ControlLeft",  "ShiftLeft",  "AltLeft",
                                           "ControlRight", "ShiftRight", "AltRight"};
    std::map<int, std::uint32_t> modifier_rank;
    for (std::uint32_t keycode = 8; keycode < 256; ++keycode) {
        if (!(bits[keycode / 8] & (1 << (keycode % 8)))) continue;
        const PhysicalKeyCode code = physical_key_from_keycode(keycode);
        if (!code.identified()) continue;
        if (code.code == "CapsLock") {
            caps.push_back(keycode);
            continue;
        }
        bool is_modifier = false;
        for (int i = 0; i < 6; ++i)
            if (code.code == modifier_order[i]) {
                modifier_rank[i] = keycode;
                is_modifier = true;
            }
        if (!is_modifier) others.push_back(keycode);
    }
    for (auto& [rank, keycode] : modifier_rank) modifiers.push_back(keycode);
    std::vector<std::uint32_t> order = caps;
    auto append = [&order](const std::vector<std::uint32_t>& v) {
        order.insert(order.end(), v.begin(), v.end());
    };
    if (pressed) {
        append(others);
        append(modifiers);
    } else {
        append(modifiers);
        append(others);
    }
    for (std::uint32_t keycode : order) {
        KeyEvent key;
        key.physical_key = physical_key_from_keycode(keycode);
        key.location = key_location(key.physical_key);
        key.state = pressed ? ElementState::Pressed : ElementState::Released;
        key.logical_key = logical_key_from_keysym(with_caps.sym(keycode), keycode);
        key.key_without_modifiers = without_modifiers(keymap, keycode, 0);
        key.text_with_all_modifiers = text_of_key(key.logical_key);
        if (pressed) key.text = key.text_with_all_modifiers;
        if (pressed)
            k.held.insert(keycode);
        else
            k.held.erase(keycode);
        deliver_key(k, std::move(key), true);
    }
    xkb_keymap_unref(keymap);
}

ModifiersState current_modifiers(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    const std::uint32_t core = gdk_keymap_get_modifier_state(keymap) & 0xff;
    return modifiers_after(core, XKB_KEY_NoSymbol, false);
}

gboolean on_focus_in(GtkWidget* widget, GdkEventFocus*, gpointer data) {
    auto& k = *static_cast<KeyboardData*>(data);
    if (k.focused) return FALSE;
    k.focused = true;
    ++focused_windows;
    gtk_im_context_focus_in(k.im);
    synthesize_held_keys(k, true);
    deliver_modifiers(k, current_modifiers(widget), false);
    WindowEvent e{k.shared->id, WindowEvent::Kind::Focused};
    e.focused = true;
    k.shared->deliver(std::move(e));
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto& k = *static_cast<KeyboardData*>(data);
    if (!k.focused) return FALSE;
    k.focused = false;
    --focused_windows;
    gtk_im_context_focus_out(k.im);
    synthesize_held_keys(k, false);
    k.held.clear();
    deliver_modifiers(k, 0, true);
    WindowEvent e{k.shared->id, WindowEvent::Kind::Focused};
    e.focused = false;
    k.shared->deliver(std::move(e));
    return FALSE;
}

void on_keyboard_realize(GtkWidget* widget, gpointer data) {
    auto& k = *static_cast<KeyboardData*>(data);
    gtk_im_context_set_client_window(k.im, gtk_widget_get_window(widget));
}

}  // namespace

void attach_keyboard(WindowShared& shared) {
    std::unique_ptr<KeyboardData, KeyboardDataDeleter> data(new KeyboardData());
    data->shared = &shared;
    data->im = gtk_im_context_simple_new();
    g_signal_connect(data->im, "commit", G_CALLBACK(on_commit), data.get());
    gtk_widget_add_events(shared.window,
                          GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
    g_signal_connect(shared.window, "key-press-event", G_CALLBACK(on_key), data.get());
    g_signal_connect(shared.window, "key-release-event", G_CALLBACK(on_key), data.get());
    g_signal_connect(shared.window, "focus-in-event", G_CALLBACK(on_focus_in), data.get());
    g_signal_connect(shared.window, "focus-out-event", G_CALLBACK(on_focus_out), data.get());
    g_signal_connect(shared.window, "realize", G_CALLBACK(on_keyboard_realize), data.get());
    shared.keyboard = std::move(data);
}

}  // namespace detail
}  // namespace velmora::pellix
