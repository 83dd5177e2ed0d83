#include "velmora/log/calendar.hpp"

#include <fmt/core.h>

namespace velmora::log {

namespace {

constexpr std::int64_t kMinYear = -262143;
constexpr std::int64_t kMaxYear = 262142;

// Days since 1970-01-01 to civil date (Gregorian, proleptic).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

}  // namespace

std::optional<UtcDateTime> utc_from_unix_seconds(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rem = seconds % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Keep far away from overflow in the civil conversion: the year range is ~±95.7M days.
    if (days < -100'000'000 || days > 100'000'000) return std::nullopt;
    UtcDateTime t;
    civil_from_days(days, t.year, t.month, t.day);
    if (t.year < kMinYear || t.year > kMaxYear) return std::nullopt;
    t.seconds_of_day = static_cast<unsigned>(rem);
    return t;
}

std::string format_utc_timestamp(const UtcDateTime& t) {
    std::string year;
    if (t.year < 0) {
        year = fmt::format("-{:04}", -t.year);
    } else if (t.year > 9999) {
        year = fmt::format("+{}", t.year);
    } else {
        year = fmt::format("{:04}", t.year);
    }
    return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02} UTC", year, t.month, t.day, t.hour(),
                       t.minute(), t.second());
}

std::string format_time_of_day(const UtcDateTime& t) {
    return fmt::format("{:02}:{:02}:{:02}", t.hour(), t.minute(), t.second());
}

}  // namespace velmora::log
