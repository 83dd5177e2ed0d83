#pragma once

// The monitors of the display the loop runs on (RandR 1.5; the same list and primary rule as
// screen capture uses).

#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/x11/monitors.hpp"

namespace velmora::pellix {

using Monitor = x11::Monitor;

// The monitors of the default display, in RandR's order (loop thread).
Result<std::vector<Monitor>> available_monitors();

}  // namespace velmora::pellix
