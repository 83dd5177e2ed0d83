#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "check.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::json {
namespace {

TEST(JsonWriter, FloatForms) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double v;
        const char* text;   // as written
        const char* found;  // in error texts
        const char* plain;  // in the type-erased error texts
    } cases[] = {
        {0.0, "0.0", "0.0", "0.0"},
        {-0.0, "-0.0", "-0.0", "-0.0"},
        {2.0, "2.0", "2.0", "2.0"},
        {100.0, "100.0", "100.0", "100.0"},
        {12.25, "12.25", "12.25", "12.25"},
        {0.5, "0.5", "0.5", "0.5"},
        {0.00001, "0.00001", "0.00001", "0.00001"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
        {1e15, "1000000000000000.0", "1000000000000000.0", "1000000000000000.0"},
        {1e16, "1e16", "1e16", "10000000000000000.0"},
        {1e21, "1e21", "1e21", "1000000000000000000000.0"},
        {1.5e300, "1.5e300", "1.5e300", nullptr},
        {1e-7, "1e-7", "1e-7", "0.0000001"},
        {-2.5e-8, "-2.5e-8", "-2.5e-8", "-0.000000025"},
        {123456789012345680.0, "1.2345678901234568e17", "1.2345678901234568e17",
         "123456789012345680.0"},
        {5e-324, "5e-324", "5e-324", nullptr},
        {1.7976931348623157e308, "1.7976931348623157e308", "1.7976931348623157e308", nullptr},
        {nan, "null", "NaN", "NaN"},
        {inf, "null", "inf", "inf"},
        {-inf, "null", "-inf", "-inf"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_f64(out, c.v);
        EXPECT_EQ(out, c.text) << c.text;
        EXPECT_EQ(format_f64(c.v), c.found);
        if (c.plain) {
            EXPECT_EQ(format_f64_plain(c.v), c.plain);
        }
    }
    // Shortest digits read back exactly.
    for (double v : {0.1, 1.0 / 3, 2.0 / 3e10, 6.02214076e23, 9007199254740993.0}) {
        std::string out;
        append_f64(out, v);
        EXPECT_EQ(std::stod(out), v) << out;
    }
    // f32 uses the float's own shortest digits.
    std::string f;
    append_f32(f, 0.1f);
    append_f32(f += ',', 16777216.0f);
    append_f32(f += ',', 1e-10f);
    EXPECT_EQ(f, "0.1,16777216.0,1e-10");
}

TEST(JsonWriter, StringEscapes) {
    std::string out;
    append_string(out, "tab\t quote\" back\\ \x01 \x1f / \x7f \xc3\xa9 \b\f\n\r");
    EXPECT_EQ(out, "\"tab\\t quote\\\" back\\\\ \\u0001 \\u001f / \x7f \xc3\xa9 \\b\\f\\n\\r\"");
    out.clear();
    append_string(out, std::string_view("a\0b", 3));
    EXPECT_EQ(out, "\"a\\u0000b\"");
}

TEST(JsonWriter, RecordsInDeclarationAndSortedOrder) {
    testing::Clip clip{"c1", "m1", std::nullopt, 2, std::nullopt};
    EXPECT_EQ(to_text(clip),
              R"({"id":"c1","media":"m1","media_track":null,"start_offset":2.0,"duration":null})");
    std::string sorted;
    Writer w(sorted);
    testing::write_sorted(w, clip);
    EXPECT_EQ(sorted,
              R"({"duration":null,"id":"c1","media":"m1","media_track":null,"start_offset":2.0})");
    // The sorted writer gives the text of the value tree made from the same value.
    EXPECT_EQ(parse(to_text(clip))->to_text(), sorted);

    std::map<std::string, int> m{{"b", 1}, {"a", 2}};
    std::string ms;
    Writer mw(ms);
    write_map_sorted(mw, m, [](Writer& w, int v) { write(w, v); });
    EXPECT_EQ(ms, R"({"a":2,"b":1})");
}

TEST(JsonWriter, PrettyForm) {
    std::string out;
    Writer w(out, Writer::Style::Pretty);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.u64(1);
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.end_array();
    w.key("b");
    w.begin_object();
    w.key("c");
    w.null();
    w.end_object();
    w.end_object();
    EXPECT_EQ(out,
              "{\n  \"a\": [\n    1,\n    {},\n    []\n  ],\n  \"b\": {\n    \"c\": null\n  }\n}");
}

TEST(JsonWriter, NumbersAndLists) {
    std::vector<std::int32_t> ints{-2147483647 - 1, 0, 2147483647};
    EXPECT_EQ(to_text(ints), "[-2147483648,0,2147483647]");
    std::vector<std::pair<std::uint32_t, std::string>> inserts{{0, "a"}};
    EXPECT_EQ(to_text(inserts), R"([[0,"a"]])");
    std::optional<std::uint64_t> big = UINT64_MAX;
    EXPECT_EQ(to_text(big), "18446744073709551615");
    EXPECT_EQ(to_text(std::vector<double>{std::nan(""), 3}), "[null,3.0]");
}

}  // namespace
}  // namespace velmora::json
