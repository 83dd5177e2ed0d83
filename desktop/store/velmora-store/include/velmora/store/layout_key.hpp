#pragma once
// The identity of a layout: a text made from its content, so that two layouts that place the
// same sources the same way (ratios to six decimal places) count as the same favourite.

#include <optional>
#include <string>

#include "velmora/store/model/values.hpp"

namespace velmora::store {

// "auto" for no layout; "fullscreen|Screen|0", "corner|Screen|0|Camera|1", "side|…", or
// "custom|" with one "kind:index:x:y:w:h:radius:hide:lock" text per source, ";"-joined in
// source order (kind name, then layer index).
std::string format_layout_key(const std::optional<LayoutKind>& layout);

// A ratio rounded to six decimal places (halves away from zero), written as the shortest text
// that reads back to the same number, without exponent or ".0": 0.25, 1, 0.333333, -0, NaN, inf.
std::string format_layout_ratio(double value);

}  // namespace velmora::store
