#pragma once

#include <string>

#include "process/role.hpp"
#include "velmora/screen_picker/model/picker.hpp"
#include "velmora/screen_picker/selection.hpp"

namespace velmora::process {

// The picker's mode and what the user chose come from the picker itself.
using screen_picker::RegionSelection;
using screen_picker::ScreenPickerMode;
using screen_picker::ScreenPickerSelection;
using screen_picker::ScreenSelection;
using screen_picker::WindowSelection;

// "screen", "window" or "region", exactly; anything else fails with "Invalid mode: " and the
// text.
Result<ScreenPickerMode> parse_screen_picker_mode(const std::string& text);

// The role's answer (`{"Success":…}`, `{"Error":"…"}` or `"Canceled"`), a schema type the main
// process reads back.
using screen_picker::ScreenPickerResult;

// The one line the main process reads from the role's standard output: compact, externally
// tagged JSON with the members in declaration order, and a line feed.
std::string screen_picker_output_line(const ScreenPickerResult& output);

// Exit code for an answer: 1 for an error, 0 otherwise.
int screen_picker_exit_code(const ScreenPickerResult& output);

// The role: runs the picker in the mode the word names, writes its answer line to standard
// output and ends with the answer's exit code. An unknown word is a start-up failure. Standard
// output carries the answer alone: everything else written there (terminal log records) goes
// to standard error. The role ends with the process that started it.
RoleResult run_screen_picker(const std::string& mode);

}  // namespace velmora::process
