#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::log {

// Levels by the numbers the log files carry; a greater number is more verbose.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// A level filter: off (0) or a level. A record passes when its number is not greater.
enum class LevelFilter : std::uint8_t {
    Off = 0,
    Error = 1,
    Warn = 2,
    Info = 3,
    Debug = 4,
    Trace = 5
};

constexpr bool passes(Level level, LevelFilter filter) noexcept {
    return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

constexpr LevelFilter filter_of(Level level) noexcept {
    return static_cast<LevelFilter>(static_cast<std::uint8_t>(level));
}

constexpr std::uint8_t number(Level level) noexcept {
    return static_cast<std::uint8_t>(level);
}

// The level with the given file number (1 to 5), or nothing.
constexpr std::optional<Level> level_from_number(std::uint64_t n) noexcept {
    if (n < 1 || n > 5) return std::nullopt;
    return static_cast<Level>(n);
}

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level) noexcept;

}  // namespace velmora::log
