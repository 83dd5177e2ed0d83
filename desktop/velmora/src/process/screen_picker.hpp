#pragma once

#include <string>

#include "process/role.hpp"

namespace velmora::process {

// The picker's mode and the code handed to the picker window.
enum class ScreenPickerMode { Screen = 0, Window = 1, Region = 2 };

// "screen", "window" or "region", exactly; anything else fails with "Invalid mode: " and the
// text.
Result<ScreenPickerMode> parse_screen_picker_mode(const std::string& text);

// Checks the mode; the picker window itself arrives with the dialogs and is not available yet.
RoleResult run_screen_picker(const std::string& mode);

}  // namespace velmora::process
