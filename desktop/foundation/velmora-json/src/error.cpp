#include "velmora/json/error.hpp"

#include <cstdio>

#include "velmora/json/writer.hpp"

namespace velmora::json {

namespace {

// Quotes a text the way error texts show it: quotes, backslashes and control characters are
// escaped; everything else stays as it is.
void append_debug_string(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

}  // namespace

std::string describe(const Found& found, Flavour flavour) {
    std::string out;
    switch (found.type) {
        case Found::Type::Bool:
            out = found.b ? "boolean `true`" : "boolean `false`";
            break;
        case Found::Type::Unsigned:
            out = "integer `" + std::to_string(found.u) + "`";
            break;
        case Found::Type::Signed:
            out = "integer `" + std::to_string(found.i) + "`";
            break;
        case Found::Type::Float:
            out = "floating point `";
            out += flavour == Flavour::Erased ? format_f64_plain(found.f) : format_f64(found.f);
            out += '`';
            break;
        case Found::Type::Char:
            out = "character `";
            out += found.s;
            out += '`';
            break;
        case Found::Type::Str:
            out = "string ";
            append_debug_string(out, found.s);
            break;
        case Found::Type::Bytes:
            out = "byte array";
            break;
        case Found::Type::Unit:
            out = flavour == Flavour::Erased ? "unit value" : "null";
            break;
        case Found::Type::Option:
            out = "Option value";
            break;
        case Found::Type::Newtype:
            out = "newtype struct";
            break;
        case Found::Type::Seq:
            out = "sequence";
            break;
        case Found::Type::Map:
            out = "map";
            break;
        case Found::Type::Other:
            out = std::string(found.s);
            break;
    }
    return out;
}

std::string Error::text() const {
    if (line_ == 0) return message_;
    return message_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

Error invalid_type(const Found& found, std::string_view expected, Flavour flavour) {
    std::string m = "invalid type: ";
    m += describe(found, flavour);
    m += ", expected ";
    m += expected;
    return Error(ErrorKind::InvalidType, std::move(m));
}

Error invalid_value(const Found& found, std::string_view expected, Flavour flavour) {
    std::string m = "invalid value: ";
    m += describe(found, flavour);
    m += ", expected ";
    m += expected;
    return Error(ErrorKind::InvalidValue, std::move(m));
}

Error invalid_length(std::size_t length, std::string_view expected) {
    std::string m = "invalid length " + std::to_string(length) + ", expected ";
    m += expected;
    return Error(ErrorKind::InvalidLength, std::move(m));
}

Error missing_field(std::string_view name) {
    std::string m = "missing field `";
    m += name;
    m += '`';
    return Error(ErrorKind::MissingField, std::move(m));
}

Error duplicate_field(std::string_view name) {
    std::string m = "duplicate field `";
    m += name;
    m += '`';
    return Error(ErrorKind::DuplicateField, std::move(m));
}

Error unknown_variant(std::string_view tag, std::span<const std::string_view> expected) {
    std::string m = "unknown variant `";
    m += tag;
    m += '`';
    if (expected.empty()) {
        m += ", there are no variants";
    } else {
        m += ", expected ";
        if (expected.size() == 1) {
            m += '`';
            m += expected[0];
            m += '`';
        } else if (expected.size() == 2) {
            m += '`';
            m += expected[0];
            m += "` or `";
            m += expected[1];
            m += '`';
        } else {
            m += "one of ";
            for (std::size_t i = 0; i < expected.size(); ++i) {
                if (i) m += ", ";
                m += '`';
                m += expected[i];
                m += '`';
            }
        }
    }
    return Error(ErrorKind::UnknownVariant, std::move(m));
}

Error custom_error(std::string message) {
    return Error(ErrorKind::Custom, std::move(message));
}

std::string elements_in_sequence(std::size_t n) {
    return n == 1 ? std::string("1 element in sequence")
                  : std::to_string(n) + " elements in sequence";
}

std::string elements_in_map(std::size_t n) {
    return n == 1 ? std::string("1 element in map") : std::to_string(n) + " elements in map";
}

}  // namespace velmora::json
