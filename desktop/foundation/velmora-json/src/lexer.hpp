#pragma once

// The byte-level part of the text parser, shared by the value parser and the pull reader.
// Positions are not tracked while parsing: an error computes its line and column from the
// offset it was raised at (the column counts the bytes consumed on the line).

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/json/error.hpp"
#include "velmora/json/value.hpp"

namespace velmora::json::detail {

// The bytes that cannot stand raw inside a JSON string: quote, backslash and control
// characters. The lexer's fast string scan stops at them; the writer escapes them.
struct NotRawTable {
    bool is[256] = {};
    constexpr NotRawTable() {
        for (int c = 0; c < 0x20; ++c) is[c] = true;
        is[static_cast<unsigned char>('"')] = true;
        is[static_cast<unsigned char>('\\')] = true;
    }
};
inline constexpr NotRawTable kNotRaw;

struct Number {
    Value::Type type = Value::Type::UInt;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

struct Lexer {
    const char* begin;
    const char* p;
    const char* end;
    int depth = 0;
    std::string scratch;

    explicit Lexer(std::string_view text)
        : begin(text.data()), p(text.data()), end(text.data() + text.size()) {}

    // Skips whitespace; returns the next byte or -1 at the end.
    int skip_ws() {
        while (p < end) {
            char c = *p;
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                ++p;
            } else {
                return static_cast<unsigned char>(c);
            }
        }
        return -1;
    }

    // Position of the byte offset `at`.
    void position_of(const char* at, std::size_t& line, std::size_t& column) const;
    // An error positioned after the consumed bytes, or (peek) after the next byte as well.
    Error error_at(const char* at, std::string message) const;
    Error error(std::string message) const { return error_at(p, std::move(message)); }
    Error peek_error(std::string message) const {
        return error_at(p < end ? p + 1 : end, std::move(message));
    }
    Error data_error(Error e) const;  // gives a reader error the current position

    // Parses a string whose opening quote is at p. The text is either a view into the input
    // (no escapes) or into `scratch`. Validates UTF-8.
    bool parse_string(std::string_view& out, Error& err);
    // Parses a number starting at p ('-' or a digit).
    bool parse_number(Number& out, Error& err);
    // Parses `true`, `false` or `null`, whose first byte is at p.
    bool parse_ident(const char* word, Error& err);
    // Skips one value iteratively (no recursion); the nesting limit still applies.
    bool skip_value(Error& err);
};

// Error texts of malformed text.
inline constexpr const char* kEofValue = "EOF while parsing a value";
inline constexpr const char* kEofList = "EOF while parsing a list";
inline constexpr const char* kEofObject = "EOF while parsing an object";
inline constexpr const char* kEofString = "EOF while parsing a string";
inline constexpr const char* kExpectedColon = "expected `:`";
inline constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr const char* kExpectedIdent = "expected ident";
inline constexpr const char* kExpectedValue = "expected value";
inline constexpr const char* kInvalidEscape = "invalid escape";
inline constexpr const char* kInvalidNumber = "invalid number";
inline constexpr const char* kNumberOutOfRange = "number out of range";
inline constexpr const char* kInvalidUnicode = "invalid unicode code point";
inline constexpr const char* kControlChar =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr const char* kKeyMustBeString = "key must be a string";
inline constexpr const char* kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr const char* kTrailingComma = "trailing comma";
inline constexpr const char* kTrailingCharacters = "trailing characters";
inline constexpr const char* kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr const char* kRecursionLimit = "recursion limit exceeded";

// Parses one value at the current position into `out` (tree: objects sorted, last repeated key
// wins; otherwise document order). `depth` counts the levels already open.
bool parse_value(Lexer& lx, Value& out, bool tree, Error& err);

// Sorts an object's members by key; a repeated key keeps its last value.
void sort_members(Value::Object& members);

}  // namespace velmora::json::detail
