#pragma once

// The little JSON that the IPC layer itself needs: checking that a text is one JSON value (and
// finding where it ends) without building a tree, reading and writing strings, and the
// "found" part of type errors. Message bodies themselves are read by their protocols.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/base/result.hpp"

namespace velmora::ipc::json {

inline constexpr int kMaxDepth = 128;

std::size_t skip_whitespace(std::string_view text, std::size_t pos);

// Index of the first quote, backslash or control character at or after `pos` (inside a
// string), or the end. `wide` lets the AVX2 scan run where the processor has it; without it only
// the SSE2 and byte loops do (tests compare the two).
std::size_t scan_string_body(std::string_view text, std::size_t pos, bool wide = true);

// Checks the JSON value that starts at `pos` (no leading whitespace) and returns the position
// just past it.
Result<std::size_t> skip_value(std::string_view text, std::size_t pos);

// Reads the string that starts at `pos` (at its opening quote) and moves `pos` past it.
Result<std::string> read_string(std::string_view text, std::size_t& pos);

// Reads an unsigned integer that fits 32 bits; `pos` moves past it.
Result<std::uint32_t> read_u32(std::string_view text, std::size_t& pos);

void write_string(std::string& out, std::string_view value);

// "integer `5`", "string \"x\"", "map", … for the value at `pos`.
std::string describe(std::string_view text, std::size_t pos);

// An error for text after the value, or for text that is not there at all.
Error trailing_characters();
Error unexpected_end();

}  // namespace velmora::ipc::json
