#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::log {

// Length of the valid UTF-8 sequence at the start of `s` (not empty), or 0.
std::size_t utf8_sequence(std::string_view s);
// Length of the bytes at the start of `s` that one U+FFFD replaces (`s` starts invalid).
std::size_t invalid_prefix(std::string_view s);

bool is_valid_utf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The name between double quotes, with quotes, backslashes and control characters escaped, and
// bytes that belong to no UTF-8 character as \xNN.
std::string debug_quoted(std::string_view text);

// An optional single "+" or "-", then one or more ASCII digits, nothing else.
enum class IntError { InvalidDigit, PosOverflow, NegOverflow };
std::optional<std::int64_t> parse_i64(std::string_view text, IntError* error = nullptr);
std::string_view int_error_text(IntError error);

}  // namespace velmora::log
