#pragma once

// Raw input of every mouse and keyboard of the display (XInput 2 raw events on the root window),
// reported as DeviceEvents by the loop.

#include "velmora/base/result.hpp"
#include "velmora/pellix/event_loop.hpp"

namespace velmora::pellix {

// Off: nothing. Foreground: while a window of the loop has the keyboard focus. Background:
// always. Device arrivals and removals come in both of the latter.
enum class RawInputScope { Off, Foreground, Background };

// Registers the loop for raw input (loop thread); a second call replaces the first.
Status register_raw_input(EventLoopTarget& target, RawInputScope scope);

// Lines of wheel motion of an X wheel button (4 up, 5 down, 6 left, 7 right), else none.
std::optional<std::pair<double, double>> wheel_lines_of_button(std::uint32_t button);

}  // namespace velmora::pellix
