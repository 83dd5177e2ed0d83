#pragma once

// Ticks: signed 64-bit counts of 1/10000 s, the unit in which timeline, clip and transcript
// times are compared and computed. The store keeps seconds as 64-bit floats; these functions
// are the only way between the two. Sums and differences saturate at the i64 limits, so a
// saturated stored time never overflows.

#include <cstdint>
#include <string>

#include "velmora/model/model.hpp"

namespace velmora::store {

using Ticks = std::int64_t;

inline constexpr Ticks ticks_per_second = 10000;

// seconds × 10000, rounded half away from zero; NaN gives 0 and values beyond the i64 range
// saturate.
Ticks round_to_ten_thousandths(double seconds) noexcept;
// The same rule for whole seconds plus nanoseconds (taken as nanos / 1e9 + seconds).
Ticks duration_to_ten_thousandths(std::uint64_t seconds, std::uint32_t nanoseconds) noexcept;

// Ticks back to seconds (ticks / 10000 as a 64-bit float).
double ticks_to_seconds(Ticks ticks) noexcept;

// Saturating a + b and a - b.
Ticks add_ticks(Ticks a, Ticks b) noexcept;
Ticks sub_ticks(Ticks a, Ticks b) noexcept;

// "12345 (1.2345s)": the count, then the seconds in their shortest decimal form.
std::string tick_debug_text(Ticks ticks);
void write_tick_debug(::velmora::model::DebugOut& out, Ticks ticks);

}  // namespace velmora::store
