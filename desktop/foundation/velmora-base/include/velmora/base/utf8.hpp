#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.

namespace velmora {

// Length of the valid UTF-8 sequence at the start of `s` (not empty), or 0.
std::size_t utf8_sequence(std::string_view s);
// Length of the bytes at the start of `s` (not empty, not starting with a valid sequence) that
// one U+FFFD replaces: the longest start of a sequence that could still have been valid, at
// least one byte.
std::size_t utf8_invalid_prefix(std::string_view s);

bool is_valid_utf8(std::string_view text);

// One character from the start of `s` (not empty): the bytes it takes and its code point; a
// maximal invalid part counts as one character, U+FFFD.
struct Utf8Char {
    std::size_t size;
    char32_t code_point;
};
Utf8Char next_utf8_char(std::string_view s);

// Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// The text with every maximal invalid part replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF; callers decode escapes that cannot
// go higher).
inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace velmora
