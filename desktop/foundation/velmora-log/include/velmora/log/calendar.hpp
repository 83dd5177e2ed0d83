#pragma once

// UTC dates of Unix times, for session timestamps and stored record times.

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::log {

struct UtcDateTime {
    std::int64_t year = 1970;
    unsigned month = 1;  // 1..12
    unsigned day = 1;    // 1..31
    unsigned seconds_of_day = 0;
    std::uint32_t nanoseconds = 0;

    unsigned hour() const { return seconds_of_day / 3600; }
    unsigned minute() const { return seconds_of_day / 60 % 60; }
    unsigned second() const { return seconds_of_day % 60; }

    friend auto operator<=>(const UtcDateTime&, const UtcDateTime&) = default;
};

// The proleptic Gregorian date and time of `seconds` since 1970-01-01T00:00:00Z, or nothing
// when the date lies outside the years -262143 to 262142.
std::optional<UtcDateTime> utc_from_unix_seconds(std::int64_t seconds);

// "YYYY-MM-DD HH:MM:SS UTC"; years outside 0..9999 carry their sign.
std::string format_utc_timestamp(const UtcDateTime& t);

// "HH:MM:SS".
std::string format_time_of_day(const UtcDateTime& t);

}  // namespace velmora::log
