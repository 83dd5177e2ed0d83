#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "velmora/base/utf8.hpp"

namespace velmora {
namespace {

TEST(Utf8, StrictFormsAndMaximalInvalidParts) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;  // each U+FFFD written as "?"
    };
    const Case cases[] = {
        {"", true, ""},
        {"ok \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true,
         "ok \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
        {"a\xFF"
         "b",
         false, "a?b"},
        {"\xC0\xAF", false, "??"},            // overlong
        {"\xE0\x80\x80", false, "???"},       // overlong, second byte out of range
        {"\xED\xA0\x80", false, "???"},       // surrogate
        {"\xF4\x90\x80\x80", false, "????"},  // above U+10FFFF
        {"\xE2\x82", false, "?"},             // cut short: one replacement
        {"\xF0\x9F\x98"
         "x",
         false, "?x"},  // broken before its end
        {"\xE2\x82\xE2\x82\xAC", false, "?\xE2\x82\xAC"},
        {"\x80", false, "?"},  // lone continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
        std::string expected;
        for (char ch : c.lossy)
            expected += ch == '?' ? std::string("\xEF\xBF\xBD") : std::string(1, ch);
        EXPECT_EQ(lossy_utf8(c.bytes), expected) << c.bytes;
    }
}

TEST(Utf8, CharactersAndWhiteSpace) {
    const std::string_view text =
        "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82"
        "b";
    std::vector<std::pair<std::size_t, char32_t>> chars;
    for (std::string_view rest = text; !rest.empty();) {
        const Utf8Char c = next_utf8_char(rest);
        chars.emplace_back(c.size, c.code_point);
        rest.remove_prefix(c.size);
    }
    EXPECT_EQ(chars, (std::vector<std::pair<std::size_t, char32_t>>{{1, U'a'},
                                                                    {2, U'\u00E9'},
                                                                    {3, U'\u20AC'},
                                                                    {4, U'\U0001F600'},
                                                                    {2, U'\uFFFD'},
                                                                    {1, U'b'}}));
    for (char32_t c : {U'\t', U'\r', U' ', U'\u0085', U'\u00A0', U'\u2003', U'\u2028', U'\u3000'}) {
        EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u180E', U'\u0000'}) {
        EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
    }
}

}  // namespace
}  // namespace velmora
