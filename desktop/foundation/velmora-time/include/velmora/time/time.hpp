#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "velmora/base/result.hpp"
#include "velmora/time/model/time.hpp"

namespace velmora::time {

// Time {value, timescale} is a model type (model/time.model): its `==`, debug text
// ("Time { value: 5, timescale: 30 }") and JSON readers and writers are generated with it.

// The clock and every time made from nanoseconds use this timescale.
inline constexpr std::int32_t kNanosecondTimescale = 1'000'000'000;

// A non-negative span: whole seconds and a nanosecond part (normally below one second; the
// arithmetic below works on the total, so a larger part is still counted exactly).
struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    static constexpr Duration from_nanos(std::uint64_t nanos) {
        return {nanos / 1'000'000'000u, static_cast<std::uint32_t>(nanos % 1'000'000'000u)};
    }
    static constexpr Duration from_micros(std::uint64_t micros) {
        return {micros / 1'000'000u, static_cast<std::uint32_t>(micros % 1'000'000u) * 1000u};
    }
    static constexpr Duration from_millis(std::uint64_t millis) {
        return {millis / 1000u, static_cast<std::uint32_t>(millis % 1000u) * 1'000'000u};
    }
    static constexpr Duration from_secs(std::uint64_t secs) { return {secs, 0}; }

    friend bool operator==(const Duration&, const Duration&) = default;
};

// Error texts callers and peers rely on.
inline constexpr const char* kOutOfRangeMessage = "out of range integral type conversion attempted";
inline constexpr const char* kTimescaleMismatchMessage = "Timescales do not match";

// The monotonic clock (CLOCK_MONOTONIC) in nanoseconds. Its origin is fixed while the machine
// runs; compare its times only with other times of the same clock.
Result<Time> current_time();

// Nanoseconds to a time at timescale 1e9; fails when the count does not fit 64 bits.
Result<Time> time_from_nanoseconds(__int128 nanoseconds);

// Shifts a time by a duration converted into its timescale (rounded down). The final addition
// or subtraction wraps like two's-complement 64-bit arithmetic; nothing clamps at zero.
Result<Time> add_duration_to_time(Time time, Duration duration);
Result<Time> subtract_duration_from_time(Time time, Duration duration);

// a − b when both share a timescale, else "Timescales do not match".
Result<Time> time_difference(Time a, Time b);

// JSON form written by the system: {"value":V,"timescale":T}.
std::string to_json(Time time);

// Text form in log messages: Time { value: 72000, timescale: 48000 }.
std::string debug_string(Time time);
std::ostream& operator<<(std::ostream& out, const Time& time);

}  // namespace velmora::time
