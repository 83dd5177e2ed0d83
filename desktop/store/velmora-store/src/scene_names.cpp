#include "velmora/store/scene_names.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>

namespace velmora::store {

namespace {

// One code point of UTF-8 text: where it starts and ends; a negative value for invalid bytes.
struct CodePoint {
    std::size_t begin;
    std::size_t end;
    UChar32 value;
};

CodePoint next_code_point(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto i = static_cast<std::int32_t>(at);
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    return {at, std::size_t(i), c};
}

CodePoint previous_code_point(std::string_view text, std::size_t end) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto i = static_cast<std::int32_t>(end);
    UChar32 c;
    U8_PREV(bytes, 0, i, c);
    return {std::size_t(i), end, c};
}

bool is_white_space(UChar32 c) {
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// Decimal digits and every other Unicode numeral (Nd, Nl, No).
bool is_numeric(UChar32 c) {
    if (c < 0) return false;
    const auto type = static_cast<UCharCategory>(u_charType(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const CodePoint c = next_code_point(text, begin);
        if (!is_white_space(c.value)) break;
        begin = c.end;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const CodePoint c = previous_code_point(text, end);
        if (!is_white_space(c.value)) break;
        end = c.begin;
    }
    return text.substr(begin, end - begin);
}

// An optional sign, then ASCII digits only, in range.
std::optional<std::int32_t> parse_i32(std::string_view word) {
    std::string_view digits = word;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars takes a "-" but no "+".
    if (word[0] == '+') word.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::int32_t> scene_name_number(std::string_view prefix, std::string_view name) {
    if (!name.starts_with(trim(prefix))) return std::nullopt;
    const std::string_view trimmed = trim(name);
    if (trimmed.empty()) return std::nullopt;
    std::size_t word_begin = trimmed.size();
    while (word_begin > 0) {
        const CodePoint c = previous_code_point(trimmed, word_begin);
        if (is_white_space(c.value)) break;
        word_begin = c.begin;
    }
    return parse_i32(trimmed.substr(word_begin));
}

std::string generate_scene_name(std::optional<std::string_view> base,
                                std::span<const std::string> existing_names) {
    std::string prefix = "Scene";
    std::int64_t start = 1;
    if (base) {
        const std::string_view trimmed = trim(*base);
        // The last run of numerals; whatever follows it is dropped.
        std::size_t run_end = trimmed.size();
        while (run_end > 0 && !is_numeric(previous_code_point(trimmed, run_end).value))
            run_end = previous_code_point(trimmed, run_end).begin;
        if (run_end == 0) {
            prefix = std::string(trimmed) + " ";
        } else {
            std::size_t run_begin = run_end;
            while (run_begin > 0) {
                const CodePoint c = previous_code_point(trimmed, run_begin);
                if (!is_numeric(c.value)) break;
                run_begin = c.begin;
            }
            prefix = std::string(trimmed.substr(0, run_begin));
            start = parse_i32(trimmed.substr(run_begin, run_end - run_begin)).value_or(1);
        }
    }
    std::optional<std::int64_t> highest;
    for (const std::string& name : existing_names) {
        if (std::optional<std::int32_t> number = scene_name_number(prefix, name))
            highest = std::max<std::int64_t>(highest.value_or(*number), *number);
    }
    const std::int64_t next = std::max(start, highest.value_or(1)) + 1;
    if (base) return prefix + std::to_string(next);
    return std::string(trim(prefix)) + " " + std::to_string(next);
}

}  // namespace velmora::store
