#pragma once
// The remaining-time text of export and import progress notifications.

#include <optional>
#include <string>

#include "velmora/runtime/time.hpp"

namespace velmora::main_runtime {

// "About N mins left (P%)" or "Less than a minute left (P%)" from the time since `start` on
// `clock` and `progress` (a fraction); nothing when the progress is not strictly between 0 and
// 1, or the estimate is not positive or too large to be held as a duration.
std::optional<std::string> format_time_left_text(
    runtime::TimePoint start, double progress,
    const runtime::Clock& clock = runtime::steady_clock());

}  // namespace velmora::main_runtime
