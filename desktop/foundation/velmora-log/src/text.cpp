#include "text.hpp"

#include <fmt/core.h>

namespace velmora::log {

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 < lo || b1 > hi) return 0;
    for (std::size_t i = 2; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80 || b > 0xBF) return 0;
    }
    return len;
}

// Length of the maximal invalid prefix that becomes one U+FFFD: the longest start of a
// sequence that could still have been valid.
std::size_t invalid_prefix(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t i = 1;
    if (i < s.size() && static_cast<unsigned char>(s[i]) >= lo &&
        static_cast<unsigned char>(s[i]) <= hi) {
        ++i;
        while (i < len && i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80 &&
               static_cast<unsigned char>(s[i]) <= 0xBF)
            ++i;
    }
    return i;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = utf8_sequence(text);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t n = utf8_sequence(bytes);
        if (n != 0) {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        } else {
            out.append("\xEF\xBF\xBD");
            bytes.remove_prefix(invalid_prefix(bytes));
        }
    }
    return out;
}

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
