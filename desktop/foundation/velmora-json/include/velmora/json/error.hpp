#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "velmora/base/error.hpp"

namespace velmora::json {

// How a reader names the value it did not expect. The type-erased readers (task payloads) name a
// null "unit value" and write floats in plain decimal; every other reader uses the JSON flavour.
enum class Flavour : std::uint8_t { Json, Erased };

enum class ErrorKind : std::uint8_t {
    Syntax,          // malformed text: "expected `:`", "trailing characters", ...
    InvalidType,     // "invalid type: <found>, expected <what>"
    InvalidValue,    // "invalid value: <found>, expected <what>"
    InvalidLength,   // "invalid length <n>, expected <what>"
    MissingField,    // "missing field `f`"
    DuplicateField,  // "duplicate field `f`"
    UnknownVariant,  // "unknown variant `x`, expected ..."
    Custom,          // any other text
};

// A value the reader met where it expected something else, as the error texts describe it.
struct Found {
    enum class Type : std::uint8_t {
        Bool,
        Unsigned,
        Signed,
        Float,
        Char,
        Str,
        Bytes,
        Unit,
        Option,
        Newtype,
        Seq,
        Map,
        Other
    };
    Type type = Type::Unit;
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string_view s;  // Str, Char (one UTF-8 character), Other

    static Found boolean(bool v) { return {Type::Bool, v, 0, 0, 0, {}}; }
    static Found unsigned_int(std::uint64_t v) { return {Type::Unsigned, false, v, 0, 0, {}}; }
    static Found signed_int(std::int64_t v) { return {Type::Signed, false, 0, v, 0, {}}; }
    static Found floating(double v) { return {Type::Float, false, 0, 0, v, {}}; }
    static Found string(std::string_view v) { return {Type::Str, false, 0, 0, 0, v}; }
    static Found unit() { return {Type::Unit, false, 0, 0, 0, {}}; }
    static Found seq() { return {Type::Seq, false, 0, 0, 0, {}}; }
    static Found map() { return {Type::Map, false, 0, 0, 0, {}}; }
};

// "boolean `true`", "integer `5`", "floating point `1.0`", "string \"x\"", "null", "sequence", ...
std::string describe(const Found& found, Flavour flavour = Flavour::Json);

// A read or parse failure. `message` is the text without a position; `line` is 0 when the error
// carries no position (errors of value trees and buffered content never do).
class Error {
public:
    Error() = default;
    Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    ErrorKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    std::size_t line() const noexcept { return line_; }
    std::size_t column() const noexcept { return column_; }
    bool has_position() const noexcept { return line_ != 0; }
    void set_position(std::size_t line, std::size_t column) {
        line_ = line;
        column_ = column;
    }

    // The message, followed by " at line L column C" when the error has a position.
    std::string text() const;
    // The same text as a base error, for Result<T>.
    velmora::Error to_error() const { return velmora::Error(text()); }

    friend bool operator==(const Error&, const Error&) = default;

private:
    ErrorKind kind_ = ErrorKind::Custom;
    std::string message_;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
};

Error invalid_type(const Found& found, std::string_view expected, Flavour flavour = Flavour::Json);
Error invalid_value(const Found& found, std::string_view expected, Flavour flavour = Flavour::Json);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
// "unknown variant `x`, expected `A`" / "`A` or `B`" / "one of `A`, `B`, `C`" /
// ", there are no variants".
Error unknown_variant(std::string_view tag, std::span<const std::string_view> expected);
Error custom_error(std::string message);

// "N elements in sequence" ("1 element in sequence"); "N elements in map" likewise.
std::string elements_in_sequence(std::size_t n);
std::string elements_in_map(std::size_t n);

}  // namespace velmora::json
