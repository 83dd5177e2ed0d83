#include "process/screen_picker.hpp"

#include <cstdio>

#include "process/dump_build_info.hpp"
#include "velmora/screen_picker/picker.hpp"

namespace velmora::process {

Result<ScreenPickerMode> parse_screen_picker_mode(const std::string& text) {
    if (text == "screen") return ScreenPickerMode::Screen;
    if (text == "window") return ScreenPickerMode::Window;
    if (text == "region") return ScreenPickerMode::Region;
    return Err("Invalid mode: " + text);
}

namespace {

template <typename T>
void member(std::string& out, const char* name, T value, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += name;
    out += "\":";
    out += std::to_string(value);
}

std::string selection_json(const ScreenPickerSelection& selection) {
    if (std::holds_alternative<ScreenSelection>(selection)) return "{\"Screen\":{}}";
    if (std::holds_alternative<WindowSelection>(selection)) return "{\"Window\":{}}";
    const auto& r = std::get<RegionSelection>(selection);
    std::string out = "{\"Region\":{\"display_id\":" + json_string(r.display_id);
    member(out, "logical_x", r.logical_x);
    member(out, "logical_y", r.logical_y);
    member(out, "logical_width", r.logical_width);
    member(out, "logical_height", r.logical_height);
    member(out, "logical_absolute_x", r.logical_absolute_x);
    member(out, "logical_absolute_y", r.logical_absolute_y);
    member(out, "physical_x", r.physical_x);
    member(out, "physical_y", r.physical_y);
    member(out, "physical_width", r.physical_width);
    member(out, "physical_height", r.physical_height);
    member(out, "physical_absolute_x", r.physical_absolute_x);
    member(out, "physical_absolute_y", r.physical_absolute_y);
    out += "}}";
    return out;
}

}  // namespace

std::string screen_picker_output_line(const ScreenPickerOutput& output) {
    if (const auto* success = std::get_if<PickerSuccess>(&output))
        return "{\"Success\":" + selection_json(success->selection) + "}\n";
    if (const auto* error = std::get_if<PickerError>(&output))
        return "{\"Error\":" + json_string(error->message) + "}\n";
    return "\"Canceled\"\n";
}

int screen_picker_exit_code(const ScreenPickerOutput& output) {
    return std::holds_alternative<PickerError>(output) ? 1 : 0;
}

RoleResult run_screen_picker(const std::string& mode) {
    const ScreenPickerMode picked = VELMORA_TRY(parse_screen_picker_mode(mode));
    Result<std::optional<ScreenPickerSelection>> result = screen_picker::run_screen_picker(picked);
    ScreenPickerOutput output = PickerCanceled{};
    if (!result.ok())
        output = PickerError{result.error().message()};
    else if (result->has_value())
        output = PickerSuccess{**result};
    const std::string line = screen_picker_output_line(output);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return screen_picker_exit_code(output);
}

}  // namespace velmora::process
