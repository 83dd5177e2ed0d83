#pragma once

// What the windowing layer reports to the one event handler of its loop.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace velmora::pellix {

// The layer's identifier of a native window (never reused within a process).
using WindowId = std::uint64_t;

enum class Theme { Light, Dark };

// Something that happened to one window; sizes and positions in physical pixels.
struct WindowEvent {
    enum class Kind {
        Resized,
        Moved,
        CloseRequested,
        ScaleFactorChanged,
        ThemeChanged,
        FullscreenChanged
    };
    WindowId window_id = 0;
    Kind kind = Kind::Resized;
    std::uint32_t width = 0;  // Resized: the new client size
    std::uint32_t height = 0;
    std::int32_t x = 0;  // Moved: the new outer position
    std::int32_t y = 0;
    double scale_factor = 1.0;   // ScaleFactorChanged
    Theme theme = Theme::Light;  // ThemeChanged
    bool fullscreen = false;     // FullscreenChanged
};

// A window asks to be painted.
struct RedrawRequested {
    WindowId window_id = 0;
};

// Addresses handed to the program to open.
struct OpenUrls {
    std::vector<std::string> urls;
};

// One delivery to the handler: a native event or a user event posted through a proxy.
template <typename T>
using Event = std::variant<WindowEvent, RedrawRequested, OpenUrls, T>;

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
