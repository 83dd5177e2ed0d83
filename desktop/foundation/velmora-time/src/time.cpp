#include "velmora/time/time.hpp"

#include <cerrno>
#include <ctime>
#include <ostream>

namespace velmora::time {
namespace {

using i128 = __int128;
using u128 = unsigned __int128;

constexpr u128 kNanosPerSecond = 1'000'000'000u;
// p ÷ 1e9 fits a signed 64-bit integer exactly when p < 2^63 × 1e9.
constexpr u128 kConvertLimit = (u128{1} << 63) * kNanosPerSecond;

Error out_of_range() {
    return Error(kOutOfRangeMessage);
}

bool fits_i64(i128 v) {
    return v >= INT64_MIN && v <= INT64_MAX;
}

// The duration in ticks of `timescale`, rounded down; the product is taken modulo 2^128 as an
// unsigned number, so a negative timescale fails for every non-zero duration.
Result<std::uint64_t> ticks_of(Duration d, std::int32_t timescale) {
    const u128 n = u128{d.seconds} * kNanosPerSecond + d.nanoseconds;
    const u128 p = n * static_cast<u128>(static_cast<i128>(timescale));
    if (p >= kConvertLimit) return Err(out_of_range());
    return static_cast<std::uint64_t>(p / kNanosPerSecond);
}

}  // namespace

Result<Time> current_time() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        return Err(Error::from_errno("Failed to read the monotonic clock", errno));
    }
    const i128 nanos = i128{ts.tv_sec} * static_cast<i128>(kNanosPerSecond) + ts.tv_nsec;
    return time_from_nanoseconds(nanos);
}

Result<Time> time_from_nanoseconds(__int128 nanoseconds) {
    if (!fits_i64(nanoseconds)) return Err(out_of_range());
    return Time{static_cast<std::int64_t>(nanoseconds), kNanosecondTimescale};
}

Result<Time> add_duration_to_time(Time time, Duration duration) {
    const std::uint64_t amount = TRY(ticks_of(duration, time.timescale));
    // Two's-complement wrap without signed overflow.
    time.value = static_cast<std::int64_t>(static_cast<std::uint64_t>(time.value) + amount);
    return time;
}

Result<Time> subtract_duration_from_time(Time time, Duration duration) {
    const std::uint64_t amount = TRY(ticks_of(duration, time.timescale));
    time.value = static_cast<std::int64_t>(static_cast<std::uint64_t>(time.value) - amount);
    return time;
}

Result<Time> time_difference(Time a, Time b) {
    if (a.timescale != b.timescale) return Err(Error(kTimescaleMismatchMessage));
    const auto diff = static_cast<std::uint64_t>(a.value) - static_cast<std::uint64_t>(b.value);
    return Time{static_cast<std::int64_t>(diff), a.timescale};
}

std::string to_json(Time time) {
    return "{\"value\":" + std::to_string(time.value) +
           ",\"timescale\":" + std::to_string(time.timescale) + "}";
}

std::string debug_string(Time time) {
    return "Time { value: " + std::to_string(time.value) +
           ", timescale: " + std::to_string(time.timescale) + " }";
}

std::ostream& operator<<(std::ostream& out, const Time& time) {
    return out << debug_string(time);
}

}  // namespace velmora::time
