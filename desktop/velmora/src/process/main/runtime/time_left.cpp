#include "process/main/runtime/time_left.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmora::main_runtime {

std::optional<std::string> format_time_left_text(runtime::TimePoint start, double progress,
                                                 const runtime::Clock& clock) {
    if (!(progress > 0.0) || !(progress < 1.0)) return std::nullopt;
    const auto since = clock.now() - start;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
    const double elapsed =
        static_cast<double>(whole.count()) + static_cast<double>((since - whole).count()) / 1e9;
    const double remaining = elapsed / progress - elapsed;
    if (!(remaining > 0.0)) return std::nullopt;
    // Beyond what a duration holds (a vanishingly small progress): show nothing.
    const double nanos = std::round(remaining * 1e9);
    if (!(nanos < 1.8e19)) return std::nullopt;
    const auto seconds = static_cast<std::uint64_t>(nanos) / 1'000'000'000ULL;
    std::string text = seconds >= 60 ? "About " + std::to_string(seconds / 60) + " mins left"
                                     : std::string("Less than a minute left");
    double percent = std::round(progress * 100.0);  // halves away from zero
    percent = std::clamp(percent, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                         static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return text + " (" + std::to_string(static_cast<std::int32_t>(percent)) + "%)";
}

}  // namespace velmora::main_runtime
