#include "velmora/base/utf8.hpp"

namespace velmora {
namespace {

// What a lead byte of two or more bytes allows: the sequence length and the range of the
// second byte (further bytes are 0x80..0xBF). Length 0 for a byte that starts no sequence.
struct Lead {
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
};

Lead lead_of(unsigned char b0) {
    Lead lead;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        lead.len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        lead.len = 3;
        if (b0 == 0xE0) lead.lo = 0xA0;
        if (b0 == 0xED) lead.hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        lead.len = 4;
        if (b0 == 0xF0) lead.lo = 0x90;
        if (b0 == 0xF4) lead.hi = 0x8F;
    }
    return lead;
}

bool is_continuation(unsigned char b) {
    return b >= 0x80 && b <= 0xBF;
}

}  // namespace

std::size_t utf8_sequence(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return 1;
    const Lead lead = lead_of(b0);
    if (lead.len == 0 || s.size() < lead.len) return 0;
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 < lead.lo || b1 > lead.hi) return 0;
    for (std::size_t i = 2; i < lead.len; ++i) {
        if (!is_continuation(static_cast<unsigned char>(s[i]))) return 0;
    }
    return lead.len;
}

Utf8Char next_utf8_char(std::string_view s) {
    const std::size_t n = utf8_sequence(s);
    if (n == 0) return {utf8_invalid_prefix(s), U'\uFFFD'};
    const auto b = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(s[i]));
    };
    switch (n) {
        case 1:
            return {1, b(0)};
        case 2:
            return {2, ((b(0) & 0x1F) << 6) | (b(1) & 0x3F)};
        case 3:
            return {3, ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)};
        default:
            return {4, ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                           (b(3) & 0x3F)};
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::size_t utf8_invalid_prefix(std::string_view s) {
    const Lead lead = lead_of(static_cast<unsigned char>(s[0]));
    if (lead.len == 0) return 1;
    std::size_t i = 1;
    if (i < s.size() && static_cast<unsigned char>(s[i]) >= lead.lo &&
        static_cast<unsigned char>(s[i]) <= lead.hi) {
        ++i;
        while (i < lead.len && i < s.size() && is_continuation(static_cast<unsigned char>(s[i])))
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
            bytes.remove_prefix(utf8_invalid_prefix(bytes));
        }
    }
    return out;
}

}  // namespace velmora
