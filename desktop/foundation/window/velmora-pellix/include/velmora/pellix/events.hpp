#pragma once

// What the windowing layer reports to the one event handler of its loop.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::pellix {

// The layer's identifier of a native window (never reused within a process).
using WindowId = std::uint64_t;

enum class Theme { Light, Dark };

enum class ElementState { Pressed, Released };

// Where a key sits when the keyboard has more than one of it.
enum class KeyLocation { Standard, Left, Right, Numpad };

// The layout-independent modifier state reported to the application.
using ModifiersState = std::uint32_t;
inline constexpr ModifiersState kShift = 0x4;
inline constexpr ModifiersState kControl = 0x20;
inline constexpr ModifiersState kAlt = 0x100;
inline constexpr ModifiersState kSuper = 0x800;

// Where a key is: a W3C code value ("KeyA", "ShiftLeft", ...), or, for a key the table does not
// name, its X key code.
struct PhysicalKeyCode {
    std::string code;               // empty: unidentified
    std::uint32_t xkb_keycode = 0;  // the X key code of an unidentified key (0: none)
    bool identified() const { return !code.empty(); }
    friend bool operator==(const PhysicalKeyCode&, const PhysicalKeyCode&) = default;
};

// What a key means under the current layout and modifiers.
struct LogicalKey {
    enum class Kind { Character, Dead, Named, Unidentified };
    Kind kind = Kind::Unidentified;
    std::string text;                 // Character: the text; Named: the W3C key value
    std::optional<std::string> dead;  // Dead: the accent the key will add, when known
    std::uint32_t xkb_keycode = 0;    // Unidentified: the X key code (0: none)
    friend bool operator==(const LogicalKey&, const LogicalKey&) = default;
};

// One key press or release.
struct KeyEvent {
    PhysicalKeyCode physical_key;
    LogicalKey logical_key;
    std::optional<std::string> text;  // never on releases
    KeyLocation location = KeyLocation::Standard;
    ElementState state = ElementState::Pressed;
    bool repeat = false;
    std::optional<std::string> text_with_all_modifiers;
    LogicalKey key_without_modifiers;
};

// Something that happened to one window; sizes and positions in physical pixels.
struct WindowEvent {
    enum class Kind {
        Resized,
        Moved,
        CloseRequested,
        ScaleFactorChanged,
        ThemeChanged,
        FullscreenChanged,
        DroppedFile,
        HoveredFile,
        HoveredFileCancelled,
        ReceivedImeText,
        Focused,
        KeyboardInput,
        ModifiersChanged
    };
    WindowId window_id = 0;
    Kind kind = Kind::Resized;
    std::uint32_t width = 0;  // Resized: the new client size
    std::uint32_t height = 0;
    std::int32_t x = 0;  // Moved: the new outer position
    std::int32_t y = 0;
    double scale_factor = 1.0;     // ScaleFactorChanged
    Theme theme = Theme::Light;    // ThemeChanged
    bool fullscreen = false;       // FullscreenChanged
    std::string path;              // DroppedFile, HoveredFile (the bytes of the file name)
    std::string text;              // ReceivedImeText
    bool focused = false;          // Focused
    KeyEvent key;                  // KeyboardInput
    bool is_synthetic = false;     // KeyboardInput: made up for keys held across a focus change
    ModifiersState modifiers = 0;  // ModifiersChanged
};

// Raw input of one device, independent of any window.
struct DeviceEvent {
    enum class Kind { Added, Removed, MouseMotion, MouseWheel, Motion, Button, Key };
    std::uint64_t device_id = 0;
    Kind kind = Kind::Added;
    double dx = 0;  // MouseMotion: the delta; MouseWheel: the lines (x, y)
    double dy = 0;
    std::uint32_t axis = 0;  // Motion
    double value = 0;
    std::uint32_t button = 0;  // Button: 1 left, 2 middle, 3 right, further X buttons
    ElementState state = ElementState::Pressed;  // Button, Key
    PhysicalKeyCode key;                         // Key
};

// A window asks to be painted.
struct RedrawRequested {
    WindowId window_id = 0;
};

// Addresses handed to the program to open.
struct OpenUrls {
    std::vector<std::string> urls;
};

// One delivery to the handler: a native event or a user event posted through a proxy. Device
// events come last so that the user event keeps its place.
template <typename T>
using Event = std::variant<WindowEvent, RedrawRequested, OpenUrls, T, DeviceEvent>;

// What the handler tells the loop. Once a handler has asked to exit, the exit stays.
class ControlFlow {
public:
    void set_wait() {}
    void set_exit(int code) {
        if (!exit_) {
            exit_ = true;
            code_ = code;
        }
    }
    bool is_exit() const { return exit_; }
    int exit_code() const { return code_; }

private:
    bool exit_ = false;
    int code_ = 0;
};

}  // namespace velmora::pellix
