#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/base/utf8.hpp"

namespace velmora::log {

// The name between double quotes, with quotes, backslashes and control characters escaped, and
// bytes that belong to no UTF-8 character as \xNN.
std::string debug_quoted(std::string_view text);

// An optional single "+" or "-", then one or more ASCII digits, nothing else.
enum class IntError { InvalidDigit, PosOverflow, NegOverflow };
std::optional<std::int64_t> parse_i64(std::string_view text, IntError* error = nullptr);
std::string_view int_error_text(IntError error);

}  // namespace velmora::log
