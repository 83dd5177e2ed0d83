#pragma once

// What the user chose with the picker. A region is given on its display and on the whole
// desktop, in logical and in physical pixels.

#include <cstdint>
#include <string>
#include <variant>

namespace velmora::screen_picker {

struct ScreenSelection {
    friend bool operator==(const ScreenSelection&, const ScreenSelection&) = default;
};
struct WindowSelection {
    friend bool operator==(const WindowSelection&, const WindowSelection&) = default;
};
struct RegionSelection {
    std::string display_id;
    std::int32_t logical_x = 0;
    std::int32_t logical_y = 0;
    std::uint32_t logical_width = 0;
    std::uint32_t logical_height = 0;
    std::int32_t logical_absolute_x = 0;
    std::int32_t logical_absolute_y = 0;
    std::int32_t physical_x = 0;
    std::int32_t physical_y = 0;
    std::uint32_t physical_width = 0;
    std::uint32_t physical_height = 0;
    std::int32_t physical_absolute_x = 0;
    std::int32_t physical_absolute_y = 0;

    friend bool operator==(const RegionSelection&, const RegionSelection&) = default;
};
using ScreenPickerSelection = std::variant<ScreenSelection, WindowSelection, RegionSelection>;

}  // namespace velmora::screen_picker
