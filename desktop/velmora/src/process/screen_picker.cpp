#include "process/screen_picker.hpp"

namespace velmora::process {

Result<ScreenPickerMode> parse_screen_picker_mode(const std::string& text) {
    if (text == "screen") return ScreenPickerMode::Screen;
    if (text == "window") return ScreenPickerMode::Window;
    if (text == "region") return ScreenPickerMode::Region;
    return Err("Invalid mode: " + text);
}

RoleResult run_screen_picker(const std::string& mode) {
    VELMORA_TRY(parse_screen_picker_mode(mode));
    return role_not_available("screen-picker");
}

}  // namespace velmora::process
