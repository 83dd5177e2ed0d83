#pragma once
// The screen picker as the main process runs it: the program's own executable in its
// screen-picker role, a child whose standard output carries one `ScreenPickerResult`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "velmora/base/result.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/screen_picker/model/picker.hpp"

namespace velmora::main_runtime {

struct PickedRectangle {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PickedRectangle&, const PickedRectangle&) = default;
};

// A region the user picked: its display and its rectangle on it in logical and in physical
// pixels.
struct PickedRegion {
    std::string display_id;
    PickedRectangle logical;
    PickedRectangle physical;
    friend bool operator==(const PickedRegion&, const PickedRegion&) = default;
};

// The answer of one run: a region, nothing (cancelled), or a screen or window selection, which
// a region flow cannot use.
struct ScreenPickerOutcome {
    std::optional<screen_picker::ScreenPickerSelection> selection;
};

// Reads the child's standard output: valid UTF-8 holding exactly one `ScreenPickerResult`,
// with only JSON white space around it. An `Error` answer fails with "Failed to get screen
// picker result: " and the picker's message; `Canceled` gives no selection.
Result<std::optional<screen_picker::ScreenPickerSelection>> parse_screen_picker_output(
    const std::string& output);

// The region of a `Region` selection; none for a screen or a window.
std::optional<PickedRegion> picked_region(const screen_picker::ScreenPickerSelection& selection);

// What runs the picker: the running executable (/proc/self/exe) unless a program is given
// (tests and tools pass a script).
struct ScreenPickerProgram {
    std::optional<std::filesystem::path> program;
};

// Runs the picker child with exactly "screen-picker", "--mode" and the mode's word, stdin from
// /dev/null and no descriptor past 2; both of its pipes are read to their end on the blocking
// pool and the child is reaped; its exit status and standard error are not looked at. When the
// task is dropped before the child has ended, the child is killed.
runtime::Task<Result<std::optional<screen_picker::ScreenPickerSelection>>> run_screen_picker(
    screen_picker::ScreenPickerMode mode, ScreenPickerProgram program = {});

}  // namespace velmora::main_runtime
