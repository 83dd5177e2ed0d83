#include <gtest/gtest.h>

#include <map>

#include "check.hpp"

namespace velmora::json::testing {
namespace {

TEST(JsonElements, Integers) {
    const SourceCase i32_cases[] = {
        {"2147483647", "ok", "ok", ""},
        {"-2147483648", "ok", "ok", ""},
        {"2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10",
         "invalid value: integer `2147483648`, expected i32", ""},
        {"-2147483649", "invalid value: integer `-2147483649`, expected i32 at line 1 column 11",
         "invalid value: integer `-2147483649`, expected i32", ""},
        {"1.0", "invalid type: floating point `1.0`, expected i32 at line 1 column 3",
         "invalid type: floating point `1.0`, expected i32", ""},
        {"5.0e0", "invalid type: floating point `5.0`, expected i32 at line 1 column 5",
         "invalid type: floating point `5.0`, expected i32", ""},
        {"true", "invalid type: boolean `true`, expected i32 at line 1 column 4",
         "invalid type: boolean `true`, expected i32", ""},
        {"\"5\"", "invalid type: string \"5\", expected i32 at line 1 column 3",
         "invalid type: string \"5\", expected i32", ""},
        {"null", "invalid type: null, expected i32 at line 1 column 4",
         "invalid type: null, expected i32", ""},
        {"[1]", "invalid type: sequence, expected i32 at line 1 column 0",
         "invalid type: sequence, expected i32", ""},
        {" {}", "invalid type: map, expected i32 at line 1 column 1",
         "invalid type: map, expected i32", ""},
    };
    for (const auto& c : i32_cases) check_sources<std::int32_t>(c);

    const SourceCase u32_cases[] = {
        {"4294967295", "ok", "ok", ""},
        {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10",
         "invalid value: integer `4294967296`, expected u32", ""},
        {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2",
         "invalid value: integer `-1`, expected u32", ""},
    };
    for (const auto& c : u32_cases) check_sources<std::uint32_t>(c);

    std::uint64_t u = 0;
    EXPECT_EQ(outcome(Source::Tree, "18446744073709551615", &u), "ok");
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_EQ(outcome<std::uint64_t>(Source::Tree, "-1"),
              "invalid value: integer `-1`, expected u64");
    std::int64_t i = 0;
    EXPECT_EQ(outcome(Source::Tree, "-9223372036854775808", &i), "ok");
    EXPECT_EQ(i, INT64_MIN);
    EXPECT_EQ(outcome<std::int64_t>(Source::Tree, "9223372036854775808"),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(outcome<std::uint8_t>(Source::Tree, "256"),
              "invalid value: integer `256`, expected u8");

    TextReader r("-1");
    std::uint64_t s;
    EXPECT_FALSE(read_usize(r, s));
    EXPECT_EQ(r.error().message(), "invalid value: integer `-1`, expected usize");
}

TEST(JsonElements, FloatsBooleansAndStrings) {
    double d = 0;
    EXPECT_EQ(outcome(Source::Tree, "3", &d), "ok");
    EXPECT_EQ(d, 3.0);
    EXPECT_EQ(outcome(Source::Text, "-7", &d), "ok");
    EXPECT_EQ(d, -7.0);
    EXPECT_EQ(outcome(Source::Content, "18446744073709551615", &d), "ok");
    EXPECT_EQ(d, 18446744073709551616.0);
    EXPECT_EQ(outcome<double>(Source::Tree, "\"3\""), "invalid type: string \"3\", expected f64");
    EXPECT_EQ(outcome<double>(Source::Tree, "true"), "invalid type: boolean `true`, expected f64");
    EXPECT_EQ(outcome<float>(Source::Tree, "\"3\""), "invalid type: string \"3\", expected f32");
    float f = 0;
    EXPECT_EQ(outcome(Source::Tree, "16777217", &f), "ok");
    EXPECT_EQ(f, 16777216.0f);

    EXPECT_EQ(outcome<bool>(Source::Tree, "0"), "invalid type: integer `0`, expected a boolean");
    EXPECT_EQ(outcome<bool>(Source::Tree, "1"), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(outcome<std::string>(Source::Tree, "5"),
              "invalid type: integer `5`, expected a string");
    // The found text escapes quotes, backslashes and control characters.
    EXPECT_EQ(outcome<std::int32_t>(Source::Tree, R"("a\"b\\c\nd\u0001")"),
              "invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected i32");
    std::string s;
    EXPECT_EQ(outcome(Source::Text, R"("x\u00e9y")", &s), "ok");
    EXPECT_EQ(s, "x\xc3\xa9y");
}

TEST(JsonElements, OptionalAndPatchFields) {
    std::optional<std::int32_t> o = 1;
    EXPECT_EQ(outcome(Source::Text, "null", &o), "ok");
    EXPECT_FALSE(o);
    EXPECT_EQ(outcome(Source::Tree, "5", &o), "ok");
    EXPECT_EQ(o, 5);
    EXPECT_EQ(outcome<std::optional<std::int32_t>>(Source::Tree, "\"x\""),
              "invalid type: string \"x\", expected i32");

    // A patch field: null clears, a value sets; an absent key leaves the field untouched.
    std::optional<std::optional<std::int32_t>> p;
    EXPECT_EQ(outcome(Source::Tree, "null", &p), "ok");
    ASSERT_TRUE(p.has_value());
    EXPECT_FALSE(p->has_value());
    EXPECT_EQ(outcome(Source::Content, "-3", &p), "ok");
    EXPECT_EQ(p, std::optional<std::int32_t>(-3));
}

TEST(JsonElements, ListsMapsAndPairs) {
    std::vector<std::int32_t> list;
    EXPECT_EQ(outcome(Source::Text, "[1, 2 ,3]", &list), "ok");
    EXPECT_EQ(list, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(outcome<std::vector<std::int32_t>>(Source::Tree, "null"),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(outcome<std::vector<std::int32_t>>(Source::Tree, "{}"),
              "invalid type: map, expected a sequence");
    EXPECT_EQ(outcome<std::vector<std::int32_t>>(Source::Tree, "[1,true,\"x\"]"),
              "invalid type: boolean `true`, expected i32");
    EXPECT_EQ(outcome<std::vector<std::int32_t>>(Source::Text, "[1,true,\"x\"]"),
              "invalid type: boolean `true`, expected i32 at line 1 column 7");

    std::map<std::string, std::int32_t> map;
    EXPECT_EQ(outcome(Source::Content, R"({"b":1,"a":2,"b":3})", &map), "ok");
    EXPECT_EQ(map, (std::map<std::string, std::int32_t>{{"a", 2}, {"b", 3}}));
    EXPECT_EQ(outcome(Source::Text, R"({"b":1,"a":2,"b":3})", &map), "ok");
    EXPECT_EQ(map, (std::map<std::string, std::int32_t>{{"a", 2}, {"b", 3}}));
    // In buffered content the first of a repeated key is still read, and may fail.
    EXPECT_EQ(
        (outcome<std::map<std::string, std::int32_t>>(Source::Content, R"({"a":true,"a":1})")),
        "invalid type: boolean `true`, expected i32");
    EXPECT_EQ((outcome<std::map<std::string, std::int32_t>>(Source::Tree, R"({"a":true,"a":1})")),
              "ok");
    EXPECT_EQ((outcome<std::map<std::string, std::int32_t>>(Source::Tree, "[]")),
              "invalid type: sequence, expected a map");

    using Insert = std::pair<std::uint32_t, std::string>;
    const SourceCase pair_cases[] = {
        {R"([3,"x"])", "ok", "ok", ""},
        {"[]", "invalid length 0, expected a tuple of size 2 at line 1 column 2",
         "invalid length 0, expected a tuple of size 2", ""},
        {"[3]", "invalid length 1, expected a tuple of size 2 at line 1 column 3",
         "invalid length 1, expected a tuple of size 2", ""},
        {R"([3,"x",4])", "trailing characters at line 1 column 8",
         "invalid length 3, expected fewer elements in array",
         "invalid length 3, expected 2 elements in sequence"},
        {R"([-1,"x"])", "invalid value: integer `-1`, expected u32 at line 1 column 3",
         "invalid value: integer `-1`, expected u32", ""},
        {R"({"a":1})", "invalid type: map, expected a tuple of size 2 at line 1 column 0",
         "invalid type: map, expected a tuple of size 2", ""},
    };
    for (const auto& c : pair_cases) check_sources<Insert>(c);
}

TEST(JsonElements, AnyJsonValue) {
    Value v;
    EXPECT_EQ(outcome(Source::Content, R"({"b":[1,-2,1.5],"a":null,"b":"last"})", &v), "ok");
    EXPECT_EQ(v.to_text(), R"({"a":null,"b":"last"})");
    EXPECT_EQ(outcome(Source::Text, R"({"b":1,"a":{"d":1,"c":2}})", &v), "ok");
    EXPECT_EQ(v.to_text(), R"({"a":{"c":2,"d":1},"b":1})");
}

TEST(JsonElements, ErasedFlavourNamesNullAndFloatsItsOwnWay) {
    EXPECT_EQ(outcome<std::int32_t>(Source::Tree, "null", nullptr, Flavour::Erased),
              "invalid type: unit value, expected i32");
    EXPECT_EQ(outcome<std::int32_t>(Source::Tree, "1e21", nullptr, Flavour::Erased),
              "invalid type: floating point `1000000000000000000000.0`, expected i32");
    EXPECT_EQ(outcome<std::int32_t>(Source::Tree, "1e21"),
              "invalid type: floating point `1e21`, expected i32");
    // The type-erased errors carry no position.
    EXPECT_EQ(outcome<std::int32_t>(Source::Text, "null", nullptr, Flavour::Erased),
              "invalid type: unit value, expected i32");
}

// A type whose reader closes an array or object without reading its entries: each source
// counts what was left in its own words.
struct LeavesEntries {};
bool read(Reader& r, LeavesEntries&) {
    Value::Type t;
    std::size_t hint;
    if (!r.peek(t)) return false;
    if (t == Value::Type::Array) return r.begin_array(hint) && r.end_array(0);
    return r.begin_object(hint) && r.end_object(0);
}

TEST(JsonElements, ClosingWithEntriesLeft) {
    const SourceCase cases[] = {
        {"[1,2]", "trailing characters at line 1 column 2",
         "invalid length 2, expected fewer elements in array",
         "invalid length 2, expected 0 elements in sequence"},
        {R"({"a":1,"b":2})", "trailing characters at line 1 column 2",
         "invalid length 2, expected fewer elements in map",
         "invalid length 2, expected 0 elements in map"},
        {"[]", "ok", "ok", ""},
        {"{}", "ok", "ok", ""},
    };
    for (const auto& c : cases) check_sources<LeavesEntries>(c);
}

}  // namespace
}  // namespace velmora::json::testing
