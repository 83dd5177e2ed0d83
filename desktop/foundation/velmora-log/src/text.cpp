#include "text.hpp"

#include <fmt/core.h>

namespace velmora::log {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) {
            // Valid characters stay; bytes of no character are shown as \xNN.
            const std::size_t n = utf8_sequence(text.substr(i));
            if (n == 0) {
                out.append(fmt::format("\\x{:02X}", c));
            } else {
                out.append(text.substr(i, n));
                i += n - 1;
            }
            continue;
        }
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\0':
                out.append("\\0");
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out.append(fmt::format("\\u{{{:x}}}", c));
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::optional<std::int64_t> parse_i64(std::string_view text, IntError* error) {
    const auto fail = [&](IntError e) -> std::optional<std::int64_t> {
        if (error) *error = e;
        return std::nullopt;
    };
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return fail(IntError::InvalidDigit);
    for (char c : text) {
        if (c < '0' || c > '9') return fail(IntError::InvalidDigit);
    }
    // Accumulate towards the sign so that the minimum value reads.
    std::int64_t value = 0;
    for (char c : text) {
        const int d = c - '0';
        if (negative) {
            if (value < (INT64_MIN + d) / 10) return fail(IntError::NegOverflow);
            value = value * 10 - d;
        } else {
            if (value > (INT64_MAX - d) / 10) return fail(IntError::PosOverflow);
            value = value * 10 + d;
        }
    }
    return value;
}

std::string_view int_error_text(IntError error) {
    switch (error) {
        case IntError::InvalidDigit:
            return "invalid digit found in string";
        case IntError::PosOverflow:
            return "number too large to fit in target type";
        case IntError::NegOverflow:
            return "number too small to fit in target type";
    }
    return "";
}

}  // namespace velmora::log
