#pragma once

// The arithmetic of window sizes, transparency and placement, apart from any window so that it
// can be checked against a made-up monitor list.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/pellix/window.hpp"
#include "velmora/window/requests.hpp"
#include "velmora/x11/monitors.hpp"

namespace velmora::window {

// Sizes that pages ask for are held to 1 ... 16384 logical pixels; a negative one keeps the
// current value of that side.
inline constexpr std::int32_t kMaxLogicalSize = 16384;

// The logical size that `set_size(width, height)` gives a window whose client area is
// `client` physical pixels at `scale`.
std::pair<double, double> requested_size(pellix::PhysicalSize client, double scale,
                                         std::int32_t width, std::int32_t height);

// The logical minimum that `set_min_size(width, height)` gives: the current minimum is 10 x 10
// when a side is unset, else each constraint in logical pixels, truncated.
std::pair<double, double> requested_min_size(const pellix::SizeConstraints& current, double scale,
                                             std::int32_t width, std::int32_t height);

// (1 - t) x 255, held to 0 ... 255 and truncated.
std::uint8_t transparency_alpha(double transparency);

// Client width / scale to the nearest integer (halves away from zero), saturated to i32.
std::int32_t expected_page_width(std::uint32_t client_width, double scale);

// Where the outer top-left corner of a window of outer size (w, h) goes for `position`, after
// the monitor check and its fallbacks (the warning is logged here).
Result<std::pair<double, double>> place(const InitialPosition& position,
                                        const std::vector<x11::Monitor>& monitors, double w,
                                        double h);

}  // namespace velmora::window
