#pragma once

// Small window utilities of the layer.

#include <cstdint>
#include <optional>

namespace velmora::pellix {

enum class ResizeDirection { East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West };

// The edge or corner of an undecorated window's resize border a point lies in (screen
// coordinates; the rectangle's right and bottom are exclusive).
std::optional<ResizeDirection> hit_test_resize_border(std::int32_t left, std::int32_t top,
                                                      std::int32_t right, std::int32_t bottom,
                                                      std::int32_t x, std::int32_t y,
                                                      std::int32_t border_width,
                                                      std::int32_t border_height);

// Windows follow the pointer while they are dragged (X draws no outline).
inline bool is_drag_full_windows_enabled() {
    return true;
}

}  // namespace velmora::pellix
