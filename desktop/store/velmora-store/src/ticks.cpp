#include "velmora/store/ticks.hpp"

#include <cmath>
#include <limits>

namespace velmora::store {

namespace {

constexpr Ticks tick_max = std::numeric_limits<Ticks>::max();
constexpr Ticks tick_min = std::numeric_limits<Ticks>::min();

Ticks saturate(double scaled) noexcept {
    if (std::isnan(scaled)) return 0;
    // 2^63 is exact in a double; everything below it (and at or above -2^63) fits.
    if (scaled >= 9223372036854775808.0) return tick_max;
    if (scaled < -9223372036854775808.0) return tick_min;
    return static_cast<Ticks>(scaled);
}

}  // namespace

Ticks round_to_ten_thousandths(double seconds) noexcept {
    return saturate(std::round(seconds * 10000.0));
}

Ticks duration_to_ten_thousandths(std::uint64_t seconds, std::uint32_t nanoseconds) noexcept {
    return round_to_ten_thousandths(static_cast<double>(nanoseconds) / 1e9 +
                                    static_cast<double>(seconds));
}

double ticks_to_seconds(Ticks ticks) noexcept {
    return static_cast<double>(ticks) / 10000.0;
}

Ticks add_ticks(Ticks a, Ticks b) noexcept {
    Ticks out = 0;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? tick_max : tick_min;
    return out;
}

Ticks sub_ticks(Ticks a, Ticks b) noexcept {
    Ticks out = 0;
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? tick_max : tick_min;
    return out;
}

void write_tick_debug(::velmora::model::DebugOut& out, Ticks ticks) {
    ::velmora::model::write_debug(out, static_cast<std::int64_t>(ticks));
    out.raw(" (");
    ::velmora::model::write_debug_f64(out, ticks_to_seconds(ticks));
    out.raw("s)");
}

std::string tick_debug_text(Ticks ticks) {
    std::string text;
    ::velmora::model::DebugOut out(text);
    write_tick_debug(out, ticks);
    return text;
}

}  // namespace velmora::store
