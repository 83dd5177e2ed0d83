#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "velmora/base/utf8.hpp"
#include "velmora/model/model.hpp"

namespace velmora::model {
namespace {

std::string f64_text(double v) {
    std::string s;
    DebugOut out(s);
    write_debug_f64(out, v);
    return s;
}

std::string text_of(std::string_view v) {
    std::string s;
    DebugOut out(s);
    write_debug_text(out, v);
    return s;
}

TEST(DebugText, FloatsTakeTheShortestFormWithTheExponentOutsideTheRange) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {0.5, "0.5"},
        {1e16, "1e16"},
        {0.00001, "1e-5"},
        {1e-4, "0.0001"},
        {250.0, "250.0"},
        {0.00005, "5e-5"},
        {2.5e20, "2.5e20"},
        {1.5e-5, "1.5e-5"},
        {123.25, "123.25"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.0, "-2.0"},
        {0.1, "0.1"},
        {9999999999999998.0, "9999999999999998.0"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(f64_text(value), text) << text;
}

TEST(DebugText, F32UsesItsOwnShortestDigits) {
    std::string s;
    DebugOut out(s);
    write_debug_f32(out, 0.1f);
    EXPECT_EQ(s, "0.1");
}

TEST(DebugText, TextsAreQuotedWithEscapes) {
    const std::pair<std::string_view, const char*> cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"a\tb\rc\nd", "\"a\\tb\\rc\\nd\""},
        {std::string_view("nul\0", 4), "\"nul\\0\""},
        {"\x1b[0m", "\"\\u{1b}[0m\""},
        {"caf\xC3\xA9 it's", "\"caf\xC3\xA9 it's\""},
        {"e\xCC\x81", "\"e\\u{301}\""},
        {"\xE2\x80\xA8", "\"\\u{2028}\""},
        {"\xC2\xA0", "\"\\u{a0}\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"", "\"\""},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(text_of(value), text) << text;
}

std::string char_text(char32_t cp) {
    std::string s;
    append_utf8(s, cp);
    return text_of(s);
}

std::string escape_of(char32_t cp) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, std::uint32_t(cp), 16);
    return "\"\\u{" + std::string(buf, r.ptr) + "}\"";
}

TEST(DebugText, UnprintableCharactersAndGraphemeExtendersAreEscaped) {
    // Marks, unassigned and format code points that a hand-written list once missed, beside
    // characters that stay as they are.
    const std::pair<char32_t, bool> cases[] = {
        {0x0A01, true},  {0x0378, true},  {0x1B00, true},   {0x0890, true},   {0x0BCD, true},
        {0x0C00, true},  {0x1D167, true}, {0x2065, true},   {0xFEFF, true},   {0xE000, true},
        {0x3000, true},  {0xE0001, true}, {0x10FFFF, true}, {0xFDD0, true},   {0x200D, true},
        {0x00E9, false}, {0x0020, false}, {0x4E2D, false},  {0x1F600, false}, {0x0915, false},
    };
    for (auto [cp, escaped] : cases) {
        std::string raw;
        append_utf8(raw, cp);
        EXPECT_EQ(char_text(cp), escaped ? escape_of(cp) : "\"" + raw + "\"")
            << std::hex << std::uint32_t(cp);
    }
}

// Every code point against the database files themselves: escaped exactly when it is a
// grapheme extender or not printable (unassigned, or of category Cc, Cf, Cs, Co, Zl, Zp or Zs
// other than the plain space).
TEST(DebugText, EveryCodePointFollowsTheUnicodeDatabase) {
    std::vector<bool> escaped(0x110000, true);  // a code point the file leaves out: unassigned
    std::ifstream data(VELMORA_UNICODE_DIR "/UnicodeData.txt");
    ASSERT_TRUE(data) << "UnicodeData.txt";
    std::string line;
    std::uint32_t first = 0;
    while (std::getline(data, line)) {
        std::vector<std::string> f;
        std::stringstream in(line);
        for (std::string part; std::getline(in, part, ';');) f.push_back(part);
        ASSERT_GE(f.size(), 3u) << line;
        auto cp = std::uint32_t(std::stoul(f[0], nullptr, 16));
        if (f[1].ends_with(", First>")) {
            first = cp;
            continue;
        }
        if (!f[1].ends_with(", Last>")) first = cp;
        const std::string& cat = f[2];
        bool unprintable = cat == "Cc" || cat == "Cf" || cat == "Cs" || cat == "Co" ||
                           cat == "Zl" || cat == "Zp" || cat == "Zs";
        for (std::uint32_t c = first; c <= cp; ++c) escaped[c] = unprintable && c != 0x20;
    }
    std::ifstream derived(VELMORA_UNICODE_DIR "/DerivedCoreProperties.txt");
    ASSERT_TRUE(derived) << "DerivedCoreProperties.txt";
    std::size_t extenders = 0;
    while (std::getline(derived, line)) {
        if (line.find("; Grapheme_Extend") == std::string::npos || line[0] == '#') continue;
        auto lo = std::uint32_t(std::stoul(line, nullptr, 16));
        auto dots = line.find("..");
        auto hi = dots < line.find(';')
                      ? std::uint32_t(std::stoul(line.substr(dots + 2), nullptr, 16))
                      : lo;
        for (std::uint32_t c = lo; c <= hi; ++c, ++extenders) escaped[c] = true;
    }
    ASSERT_GT(extenders, 1000u);

    std::size_t wrong = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates never reach the writer as such (invalid UTF-8 becomes U+FFFD); these
        // have escapes of their own.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == '"' || cp == '\\' || cp == '\t' || cp == '\r' ||
            cp == '\n' || cp == 0)
            continue;
        std::string raw;
        append_utf8(raw, cp);
        std::string want = escaped[cp] ? escape_of(cp) : "\"" + raw + "\"";
        if (char_text(cp) != want && ++wrong <= 10)
            ADD_FAILURE() << "U+" << std::hex << std::uint32_t(cp);
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(DebugText, ContainersAndOptionals) {
    std::string s;
    DebugOut out(s);
    write_debug(out, std::optional<std::int32_t>{});
    out.raw(" ");
    write_debug(out, std::optional<std::int32_t>{7});
    out.raw(" ");
    write_debug(out, std::vector<std::string>{});
    out.raw(" ");
    write_debug(out, std::vector<std::int64_t>{-1, 2});
    out.raw(" ");
    write_debug(out, IdMap<bool>{});
    out.raw(" ");
    write_debug(out, IdMap<bool>{{"a", true}, {"b", false}});
    EXPECT_EQ(s, "None Some(7) [] [-1, 2] {} {\"a\": true, \"b\": false}");
}

TEST(MatcherTexts, UnknownVariantListsTheTagsAndIndexErrorsNameTheBound) {
    const FieldInfo none[] = {{"", ""}};
    (void)none;
    const VariantInfo one[] = {{"Camera", "Camera", VariantShape::Struct, {}, ""}};
    const VariantInfo two[] = {{"A", "A", VariantShape::Unit, {}, ""},
                               {"B", "B", VariantShape::Unit, {}, ""}};
    const VariantInfo three[] = {{"A", "A", VariantShape::Unit, {}, ""},
                                 {"B", "B", VariantShape::Unit, {}, ""},
                                 {"C", "c-c", VariantShape::Unit, {}, ""}};
    EXPECT_EQ(unknown_variant_message("x", one), "unknown variant `x`, expected `Camera`");
    EXPECT_EQ(unknown_variant_message("x", two), "unknown variant `x`, expected `A` or `B`");
    EXPECT_EQ(unknown_variant_message("x", three),
              "unknown variant `x`, expected one of `A`, `B`, `c-c`");
    EXPECT_EQ(unknown_variant_message("x", {}), "unknown variant `x`, there are no variants");
    EXPECT_EQ(invalid_index_message(5, 5),
              "invalid value: integer `5`, expected variant index 0 <= i < 5");
    EXPECT_EQ(lossy_text("Camera\xFF"), "Camera\xEF\xBF\xBD");
}

}  // namespace
}  // namespace velmora::model
