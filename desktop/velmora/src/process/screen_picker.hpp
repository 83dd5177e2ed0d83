#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "process/role.hpp"

namespace velmora::process {

// The picker's mode and the code handed to the picker window.
enum class ScreenPickerMode { Screen = 0, Window = 1, Region = 2 };

// "screen", "window" or "region", exactly; anything else fails with "Invalid mode: " and the
// text.
Result<ScreenPickerMode> parse_screen_picker_mode(const std::string& text);

// What the user chose. A region is given on its display and on the whole desktop, in logical
// and in physical pixels.
struct ScreenSelection {};
struct WindowSelection {};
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
};
using ScreenPickerSelection = std::variant<ScreenSelection, WindowSelection, RegionSelection>;

// The role's answer: a selection, the picker's error message (the outermost one only), or a
// cancellation.
struct PickerSuccess {
    ScreenPickerSelection selection;
};
struct PickerError {
    std::string message;
};
struct PickerCanceled {};
using ScreenPickerOutput = std::variant<PickerSuccess, PickerError, PickerCanceled>;

// The one line the main process reads from the role's standard output: compact, externally
// tagged JSON with the members in declaration order, and a line feed.
std::string screen_picker_output_line(const ScreenPickerOutput& output);

// Exit code for an answer: 1 for an error, 0 otherwise.
int screen_picker_exit_code(const ScreenPickerOutput& output);

// Checks the mode; the picker window itself arrives with the dialogs and is not available yet.
RoleResult run_screen_picker(const std::string& mode);

}  // namespace velmora::process
