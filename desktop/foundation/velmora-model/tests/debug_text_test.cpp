#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
