#pragma once

// The monitors of an X display as RandR 1.5 reports them. One list and one primary rule for
// everything that asks about displays (window placement, screen capture), so that both name the
// same monitor the same way. Needs only XCB: no toolkit is pulled in.

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"

namespace velmora::x11 {

// One monitor: its RandR name (the monitor's id, for example "DP-1" or "screen"), its rectangle
// in physical pixels of the root window, whether RandR marks it primary, and its RandR outputs
// (where its mode and EDID are read).
struct Monitor {
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;
    std::vector<std::uint32_t> outputs{};

    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// The active monitors of the screen whose root is `root`, in RandR's order.
Result<std::vector<Monitor>> list_monitors(xcb_connection_t* connection, xcb_window_t root);

// The same on the first screen of a display reached by name (null: $DISPLAY), over a connection
// of its own that is closed before returning.
Result<std::vector<Monitor>> list_display_monitors(const char* display_name = nullptr);

// The primary monitor: the one RandR marks primary, else the first; null for an empty list.
const Monitor* primary_monitor(const std::vector<Monitor>& monitors);

}  // namespace velmora::x11
