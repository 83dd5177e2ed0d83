#pragma once

// Screens that can be captured: the displays (RandR monitors) and the top-level windows of the
// X display, as sources of kind Display or Window.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/capture/source.hpp"

namespace velmora::capture {

struct ScreenDisplay {
    // The RandR monitor name (also `device_name`).
    std::string id;
    // The monitor's EDID name, else "Display".
    std::string name;
    std::string device_name;
    // Current mode, in pixels; refresh in Hz (0 when the mode has no timings).
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t refresh_rate = 0;
    // Top-left corner of the monitor on the root window.
    std::int32_t x = 0;
    std::int32_t y = 0;
    // Pixels per unit of the monitor rectangle.
    float scale_factor = 1.0f;
    bool is_primary = false;
};

struct ScreenWindow {
    // The XID in decimal.
    std::string id;
    std::string name;
    std::uint32_t window = 0;
};

class NativeScreenSource final : public CaptureSource {
public:
    explicit NativeScreenSource(ScreenDisplay display) : target_(std::move(display)) {}
    explicit NativeScreenSource(ScreenWindow window) : target_(std::move(window)) {}

    // Exactly one of the two is set.
    const ScreenDisplay* display() const { return std::get_if<ScreenDisplay>(&target_); }
    const ScreenWindow* window() const { return std::get_if<ScreenWindow>(&target_); }
    bool is_window() const { return window() != nullptr; }

    std::string id() const override;
    std::string name() const override;
    SourceKind kind() const override {
        return is_window() ? SourceKind::Window : SourceKind::Display;
    }
    std::vector<CameraConfiguration> supported_configurations() const override { return {}; }
    bool is_default() const override { return false; }

private:
    std::variant<ScreenDisplay, ScreenWindow> target_;
};

// Where a screen source lies on the root window: origin in pixels, size in the units of the
// monitor rectangle (a display's pixel size divided by its scale factor).
struct ScreenSourceBounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    float width = 0;
    float height = 0;
    friend bool operator==(const ScreenSourceBounds&, const ScreenSourceBounds&) = default;
};

// A display needs no connection (it may be null); a window is asked now, over `connection`,
// for its rectangle in root coordinates.
Result<ScreenSourceBounds> screen_source_bounds(const NativeScreenSource& source,
                                                xcb_connection_t* connection);

// "Failed to downcast source to NativeScreenSource" for any other source.
Result<std::shared_ptr<const NativeScreenSource>> downcast_screen_source(
    const SharedCaptureSource& source);

// Every display (RandR order), then every capturable window: the window manager's client list,
// or without one the root's mapped, not override-redirect children. Our own windows, windows
// of a type other than normal or dialog, and windows that skip the taskbar are left out.
Result<std::vector<SharedCaptureSource>> enumerate_screen_sources(xcb_connection_t* connection,
                                                                  xcb_window_t root);
// The same over a connection of its own to `display_name` (null: $DISPLAY).
Result<std::vector<SharedCaptureSource>> enumerate_screen_sources(
    const char* display_name = nullptr);

}  // namespace velmora::capture
