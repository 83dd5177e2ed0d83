#include <gtest/gtest.h>

#include <string>

#include "velmora/json/value.hpp"

namespace velmora::json {
namespace {

// Parses into a value tree; gives its compact text or the error text.
std::string tree(std::string_view text) {
    Value v;
    Error e;
    if (!parse(text, v, e)) return "error: " + e.text();
    return v.to_text();
}

std::string content(std::string_view text) {
    Value v;
    Error e;
    if (!parse_content(text, v, e)) return "error: " + e.text();
    return v.to_text();
}

struct Case {
    std::string_view input;
    std::string_view want;
};

TEST(JsonParse, ValuesAndNumberForms) {
    const Case cases[] = {
        {"null", "null"},
        {" true ", "true"},
        {"false", "false"},
        {"0", "0"},
        {"-0", "-0.0"},  // a negative zero is a float
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "1.8446744073709552e19"},  // past u64: a float
        {"-9223372036854775808", "-9223372036854775808"},
        {"-9223372036854775809", "-9.223372036854776e18"},
        {"1.5", "1.5"},
        {"2.0", "2.0"},
        {"1e2", "100.0"},
        {"1E-7", "1e-7"},
        {"-1.25e+3", "-1250.0"},
        {"1e-400", "0.0"},
        {"-1e-400", "-0.0"},
        {"[]", "[]"},
        {"{}", "{}"},
        {" [ 1 , [ ] , { } ] ", "[1,[],{}]"},
        {R"("a\"b\\c\/d\b\f\n\r\t")", R"("a\"b\\c/d\b\f\n\r\t")"},
        {R"("\u0041\u00e9\u20ac\ud83d\ude00")", "\"A\u00e9\u20ac\U0001F600\""},
        {"\"\xc3\xa9\"", "\"\xc3\xa9\""},
        {R"("\u0001\u001f\u007f")", "\"\\u0001\\u001f\x7f\""},
    };
    for (const auto& c : cases) EXPECT_EQ(tree(c.input), c.want) << c.input;
}

TEST(JsonParse, SyntaxErrorsCarryPositions) {
    const Case cases[] = {
        {"", "error: EOF while parsing a value at line 1 column 0"},
        {"   ", "error: EOF while parsing a value at line 1 column 3"},
        {"x", "error: expected value at line 1 column 1"},
        {"tru", "error: EOF while parsing a value at line 1 column 3"},
        {"trUe", "error: expected ident at line 1 column 3"},
        {"nul", "error: EOF while parsing a value at line 1 column 3"},
        {"1 2", "error: trailing characters at line 1 column 3"},
        {"{} x", "error: trailing characters at line 1 column 4"},
        {"[1,]", "error: trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "error: trailing comma at line 1 column 8"},
        {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "error: expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "error: expected `:` at line 1 column 6"},
        {"{1:2}", "error: key must be a string at line 1 column 2"},
        {"[1", "error: EOF while parsing a list at line 1 column 2"},
        {"{\"a\":1", "error: EOF while parsing an object at line 1 column 6"},
        {"\"abc", "error: EOF while parsing a string at line 1 column 4"},
        {"\"a\nb\"",
         "error: control character (\\u0000-\\u001F) found while parsing a string at "
         "line 2 column 0"},
        {"\"\\x\"", "error: invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "error: invalid escape at line 1 column 7"},
        {"\"\\udc00\"", "error: lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800x\"", "error: unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "error: lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\xff\"", "error: invalid unicode code point at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "error: invalid unicode code point at line 1 column 5"},
        {"01", "error: invalid number at line 1 column 2"},
        {"-", "error: invalid number at line 1 column 1"},
        {"-a", "error: invalid number at line 1 column 2"},
        {"1.", "error: EOF while parsing a value at line 1 column 2"},
        {"1.e5", "error: invalid number at line 1 column 3"},
        {"1e", "error: invalid number at line 1 column 2"},
        {"1e+x", "error: invalid number at line 1 column 4"},
        {"1e400", "error: number out of range at line 1 column 5"},
        {"[\n  1,\n  x]", "error: expected value at line 3 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(tree(c.input), c.want) << c.input;
}

TEST(JsonParse, RefusesTheHundredTwentyEighthLevel) {
    std::string ok(127, '[');
    ok += std::string(127, ']');
    EXPECT_EQ(tree(ok).size(), 254u);
    std::string deep(128, '[');
    deep += std::string(128, ']');
    EXPECT_EQ(tree(deep), "error: recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    EXPECT_EQ(content(objects), "error: recursion limit exceeded at line 1 column 636");
    // A hostile depth far beyond the limit fails the same way and does not exhaust the stack.
    EXPECT_EQ(tree(std::string(1'000'000, '[')),
              "error: recursion limit exceeded at line 1 column 128");
}

TEST(JsonParse, TreeSortsKeysAndKeepsTheLastContentKeepsDocumentOrder) {
    const char* text = R"({"b":1,"a":2,"b":3,"_":{"z":1,"y":2}})";
    EXPECT_EQ(tree(text), R"({"_":{"y":2,"z":1},"a":2,"b":3})");
    EXPECT_EQ(content(text), R"({"b":1,"a":2,"b":3,"_":{"z":1,"y":2}})");
    // Byte order: upper case before underscore before lower case; a prefix first.
    EXPECT_EQ(tree(R"({"a":1,"_":2,"B":3,"ab":4,"":5})"), R"({"":5,"B":3,"_":2,"a":1,"ab":4})");

    Value c = *parse_content(text);
    c.sort_objects();
    EXPECT_EQ(c, *parse(text));
}

TEST(JsonParse, ValueBuilding) {
    Value v = Value::object();
    v.insert("sequence", 7u);
    v.insert("patch", Value::object());
    v.insert("sequence", 8u);  // replaces
    v.insert("a", Value(std::numeric_limits<double>::quiet_NaN()));
    Value list = Value::array();
    list.push_back(-1);
    list.push_back("x");
    v.insert("list", std::move(list));
    EXPECT_EQ(v.to_text(), R"({"a":null,"list":[-1,"x"],"patch":{},"sequence":8})");
    EXPECT_EQ(v.find("sequence")->as_u64(), 8u);
    EXPECT_EQ(v.find("missing"), nullptr);
    EXPECT_EQ(v.to_pretty_text(),
              "{\n  \"a\": null,\n  \"list\": [\n    -1,\n    \"x\"\n  ],\n  \"patch\": {},\n"
              "  \"sequence\": 8\n}");
}

}  // namespace
}  // namespace velmora::json

namespace velmora::json {
namespace {

TEST(JsonParse, StringsScannedInWordsMatchTheByteByByteResult) {
    // Every special byte at every offset of a word-sized scan.
    const std::string specials[] = {"\\\"",    "\\\\", "\\n", "\xc3\xa9", "\xf0\x9f\x98\x80",
                                    "\\u0041", "\x7f"};
    const std::string decoded[] = {"\"", "\\", "\n", "\xc3\xa9", "\xf0\x9f\x98\x80", "A", "\x7f"};
    for (std::size_t k = 0; k < std::size(specials); ++k) {
        for (int at = 0; at < 20; ++at) {
            std::string body = std::string(at, 'a') + specials[k] + std::string(19 - at, 'b');
            Value v;
            Error e;
            ASSERT_TRUE(parse("\"" + body + "\"", v, e)) << body << ": " << e.text();
            EXPECT_EQ(v.as_string(), std::string(at, 'a') + decoded[k] + std::string(19 - at, 'b'));
        }
    }
    // A control byte or a bad UTF-8 byte is found wherever it stands.
    for (int at = 0; at < 20; ++at) {
        std::string ctl = "\"" + std::string(at, 'a') + "\x01" + std::string(10, 'b') + "\"";
        EXPECT_EQ(tree(ctl).rfind("error: control character", 0), 0u) << at;
        std::string bad = "\"" + std::string(at, 'a') + "\x80" + std::string(10, 'b') + "\"";
        EXPECT_EQ(tree(bad).rfind("error: invalid unicode code point", 0), 0u) << at;
    }
}

}  // namespace
}  // namespace velmora::json

namespace velmora::json {
namespace {

TEST(JsonParse, LargeObjectsSortAndKeepTheLastRepeatedKey) {
    // Past the small-record path: 40 keys in reverse order, each given twice.
    std::string text = "{";
    for (int round = 0; round < 2; ++round) {
        for (int i = 39; i >= 0; --i) {
            char key[8];
            std::snprintf(key, sizeof key, "k%02d", i);
            text += std::string("\"") + key + "\":" + std::to_string(i + 100 * round) + ",";
        }
    }
    text.back() = '}';
    Value v = *parse(text);
    ASSERT_EQ(v.as_object().size(), 40u);
    for (int i = 0; i < 40; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "k%02d", i);
        EXPECT_EQ(v.as_object()[i].key, key);
        EXPECT_EQ(v.as_object()[i].value.as_u64(), static_cast<std::uint64_t>(i + 100));
    }
}

}  // namespace
}  // namespace velmora::json
