#include "velmora/pellix/util.hpp"

namespace velmora::pellix {

std::optional<ResizeDirection> hit_test_resize_border(std::int32_t left, std::int32_t top,
                                                      std::int32_t right, std::int32_t bottom,
                                                      std::int32_t x, std::int32_t y,
                                                      std::int32_t border_width,
                                                      std::int32_t border_height) {
    int mask = 0;
    if (x < left + border_width) mask |= 1;
    if (x >= right - border_width) mask |= 2;
    if (y < top + border_height) mask |= 4;
    if (y >= bottom - border_height) mask |= 8;
    switch (mask) {
        case 1:
            return ResizeDirection::West;
        case 2:
            return ResizeDirection::East;
        case 4:
            return ResizeDirection::North;
        case 8:
            return ResizeDirection::South;
        case 4 | 1:
            return ResizeDirection::NorthWest;
        case 4 | 2:
            return ResizeDirection::NorthEast;
        case 8 | 1:
            return ResizeDirection::SouthWest;
        case 8 | 2:
            return ResizeDirection::SouthEast;
        default:
            return std::nullopt;
    }
}

}  // namespace velmora::pellix
