#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/model/model/sample.hpp"
#include "velmora/model/model/types.hpp"

namespace velmora::model::sample {
namespace {

Result<std::string> rewrite(std::string_view type, std::string_view text, ReadPath path,
                            WriteStyle style = WriteStyle::Declared) {
    const TypeInfo* info = find_type(model_types(), type);
    EXPECT_NE(info, nullptr) << type;
    return info->ops->rewrite(text, path, style);
}

TEST(Sample, GeneratedValuesSurviveEveryPathAndStyle) {
    EXPECT_EQ(check_round_trips(model_types(), 60), "");
}

TEST(Sample, FieldsKeepDeclarationOrderAndWireNames) {
    const std::string text =
        R"({"entries":{"b":{"name":"x","weight":1.5,"count":255,"big":18446744073709551615,)"
        R"("small":-9223372036854775808,"tags":null},"a":{"name":"","weight":0.0,"count":0,)"
        R"("big":0,"small":0,"tags":["t"]}},"nested":[{},{"k":-1}],"maybe":null,"patch":7,)"
        R"("raw":{"a":[true,null],"z":1},"boxed":{"name":"b","weight":2.0,"count":1,"big":1,)"
        R"("small":1,"tags":[]},"secret":"hunter2","template":"t","wire-name":{"kind":)"
        R"("dark-green"},"empty":{},"flag":true,"ratio":0.1,"count32":-5})";
    for (ReadPath path : {ReadPath::Text, ReadPath::Value, ReadPath::Buffered}) {
        auto back = rewrite("Sample", text, path);
        ASSERT_TRUE(back) << back.error().message();
        if (path == ReadPath::Value) {
            // A value tree hands out map entries in key order.
            EXPECT_NE(*back, text);
            EXPECT_NE(back->find(R"({"entries":{"a":)"), std::string::npos) << *back;
        } else {
            EXPECT_EQ(*back, text);
        }
    }
    auto sorted = rewrite("Sample", text, ReadPath::Text, WriteStyle::Sorted);
    ASSERT_TRUE(sorted);
    EXPECT_EQ(*sorted, json::parse(text)->to_text());
}

TEST(Sample, DebugTextMasksAndNamesDeclaredFields) {
    Sample s;
    s.secret = "hunter2";
    s.template_ = "t";
    s.renamed = Colour::DarkGreen;
    s.entries.insert("e1", Entry{"n", 0.5f, 3, 4, -5, std::nullopt});
    s.raw = json::Value::object();
    const std::string text = debug_text(s);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_NE(text.find("secret: <redacted>, template: \"t\", renamed: Some(DarkGreen)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("entries: {\"e1\": Entry { name: \"n\", weight: 0.5, count: 3, big: 4, "
                        "small: -5, tags: None }}"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("empty: Empty, "), std::string::npos) << text;
}

TEST(Sample, UnionShapesPrintAsUnitStructAndWrappingForms) {
    EXPECT_EQ(debug_text(Shape::make_dot({})), "Dot");
    EXPECT_EQ(debug_text(Shape(Shape::Line{0.5, 2.0, true})),
              "Line { from: 0.5, to: 2.0, delete: Some(true) }");
    EXPECT_EQ(debug_text(Shape(Entry{"e", 1.0f, 0, 0, 0, std::vector<std::string>{}})),
              "Boxed(Entry { name: \"e\", weight: 1.0, count: 0, big: 0, small: 0, tags: Some([]) "
              "})");
    EXPECT_EQ(debug_text(Shape(Shape::Nothing{})), "Nothing");
    EXPECT_EQ(debug_text(Shape(Shape::Group{{Shape::make_dot({})}})), "Group { members: [Dot] }");
}

TEST(Sample, WireNamesSelectVariantsAndWrappedFieldsStandBesideTheTag) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"__patch_kind":"line-segment","from":1.0,"to":2.0,"delete":null})",
         R"({"__patch_kind":"line-segment","from":1.0,"to":2.0,"delete":null})"},
        {R"({"name":"n","__patch_kind":"Boxed","weight":1,"count":2,"big":3,"small":4})",
         R"({"__patch_kind":"Boxed","name":"n","weight":1.0,"count":2,"big":3,"small":4,"tags":null})"},
        {R"({"__patch_kind":"Nothing","x":1})", R"({"__patch_kind":"Nothing"})"},
        {R"(["Group",[["Dot"]]])",
         R"({"__patch_kind":"Group","members":[{"__patch_kind":"Dot"}]})"},
    };
    for (const auto& [in, out] : cases) {
        for (ReadPath path : {ReadPath::Text, ReadPath::Value, ReadPath::Buffered}) {
            auto back = rewrite("Shape", in, path);
            ASSERT_TRUE(back) << in << ": " << back.error().message();
            EXPECT_EQ(*back, out);
        }
    }
    auto e = rewrite("Shape", R"({"__patch_kind":"Line","from":1,"to":2})", ReadPath::Value);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(),
              "unknown variant `Line`, expected one of `Dot`, `line-segment`, `Boxed`, "
              "`Nothing`, `Group`");
}

TEST(Sample, ExternallyTaggedUnionsUseTheNameOrASingleKeyObject) {
    const std::pair<const char*, const char*> cases[] = {
        {R"("Ping")", R"("Ping")"},
        {R"({"Ping":null})", R"("Ping")"},
        {R"({"Move":{"dx":1,"dy":-2}})", R"({"Move":{"dx":1,"dy":-2}})"},
        {R"({"Move":[1,2]})", R"({"Move":{"dx":1,"dy":2}})"},
        {R"({"Wrapped":{"name":"n","weight":1,"count":2,"big":3,"small":4}})",
         R"({"Wrapped":{"name":"n","weight":1.0,"count":2,"big":3,"small":4,"tags":null}})"},
        {R"({"Fitted":{"fit":"contain"}})", R"({"Fitted":{"fit":"contain"}})"},
    };
    for (const auto& [in, out] : cases) {
        for (ReadPath path : {ReadPath::Text, ReadPath::Value, ReadPath::Buffered}) {
            auto back = rewrite("Message", in, path);
            ASSERT_TRUE(back) << in << ": " << back.error().message();
            EXPECT_EQ(*back, out) << in;
        }
    }
    const std::pair<const char*, const char*> errors[] = {
        {R"("Move")", "invalid type: unit variant, expected struct variant"},
        {R"("Wrapped")", "invalid type: unit variant, expected newtype variant"},
        {R"({"Fitted":{"fit":"Contain"}})",
         "unknown variant `Contain`, expected `fill` or `contain`"},
        {R"({"Jump":{}})",
         "unknown variant `Jump`, expected one of `Ping`, `Move`, `Wrapped`, `Fitted`"},
        {"7", "invalid type: integer `7`, expected string or map"},
    };
    for (const auto& [in, message] : errors) {
        auto back = rewrite("Message", in, ReadPath::Value);
        ASSERT_FALSE(back) << in;
        EXPECT_EQ(back.error().message(), message) << in;
    }
}

// A raw field keeps the text it was given on the text path (whitespace and key order included);
// other paths write the value compactly. It is checked like any other value.
TEST(Sample, RawFieldsKeepCheckedTextAndSingleKeyUnionsCountMembers) {
    struct Case {
        const char* type;
        const char* in;
        const char* text;   // written back after reading from text
        const char* value;  // from a value tree
    };
    const Case cases[] = {
        {"Held", R"({"id":"a","body":{ "b" : 1, "a" : [ ] }})",
         R"({"id":"a","body":{ "b" : 1, "a" : [ ] },"more":null})",
         R"({"id":"a","body":{"a":[],"b":1},"more":null})"},
        {"Envelope", R"({"Body" : [1, "x"] })", R"({"Body":[1, "x"]})", R"({"Body":[1,"x"]})"},
        {"Envelope", R"({"Ready":null})", R"("Ready")", R"("Ready")"},
        {"Held", "{\"id\":\"a\",\"body\":\"\xff\xfe\"}",
         "invalid unicode code point at line 1 column 21",
         "invalid unicode code point at line 1 column 21"},
        {"Held", R"({"id":"a","body":[1e400]})", "number out of range at line 1 column 23",
         "number out of range at line 1 column 23"},
        {"Envelope", R"({"Ready":null,"Body":1})",
         "invalid length 2, expected map with a single key at line 1 column 23",
         "invalid length 2, expected map with a single key"},
        {"Envelope", "{}", "invalid length 0, expected map with a single key at line 1 column 2",
         "invalid length 0, expected map with a single key"},
        {"Envelope", "[1]", "invalid type: sequence, expected string or map at line 1 column 0",
         "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) {
        auto text = rewrite(c.type, c.in, ReadPath::Text);
        EXPECT_EQ(text ? *text : text.error().message(), c.text) << c.in;
        auto value = rewrite(c.type, c.in, ReadPath::Value);
        EXPECT_EQ(value ? *value : value.error().message(), c.value) << c.in;
    }
}

TEST(Sample, PatchFieldsTellAnAbsentKeyFromNull) {
    const std::string base =
        R"({"entries":{},"nested":[],"raw":null,"boxed":{"name":"","weight":0,"count":0,)"
        R"("big":0,"small":0},"secret":"","template":"","empty":{},"flag":false,"ratio":0,)"
        R"("count32":0)";
    const std::pair<const char*, std::optional<std::optional<std::uint32_t>>> cases[] = {
        {"}", std::nullopt},
        {R"(,"patch":null})", std::optional<std::uint32_t>()},
        {R"(,"patch":5})", std::optional<std::uint32_t>(5)},
    };
    for (const auto& [tail, expected] : cases) {
        Sample s;
        json::Error error;
        ASSERT_TRUE(json::read_text(base + tail, s, error)) << tail << ": " << error.text();
        EXPECT_EQ(s.patch, expected) << tail;
        // Written back, an unchanged field is left out and a cleared one is null.
        const std::string text = json::to_text(s);
        const char* written = !expected ? nullptr : *expected ? "\"patch\":5" : "\"patch\":null";
        if (written) {
            EXPECT_NE(text.find(written), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("\"patch\""), std::string::npos) << text;
        }
    }
}

TEST(Sample, EqualityFollowsTheModelRules) {
    Sample a;
    a.entries.insert("x", Entry{"x", 1, 1, 1, 1, {}});
    a.entries.insert("y", Entry{"y", 2, 2, 2, 2, {}});
    Sample b = a;
    b.entries = {};
    b.entries.insert("y", Entry{"y", 2, 2, 2, 2, {}});
    b.entries.insert("x", Entry{"x", 1, 1, 1, 1, {}});
    EXPECT_EQ(a, b) << "maps compare by key, whatever their order";

    a.ratio = std::numeric_limits<double>::quiet_NaN();
    b.ratio = a.ratio;
    EXPECT_FALSE(a == b) << "NaN equals nothing";
    a.ratio = 0.0;
    b.ratio = -0.0;
    EXPECT_EQ(a, b);

    a.renamed.reset();
    b.renamed = Colour::Red;
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(Shape(Shape::Nothing{}) == Shape::make_dot({}));
}

TEST(Sample, OneUnnamedFieldHasThatFieldsFormAndOrder) {
    const Counted counted{Count{9}, std::vector<Count>{Count{10}}};
    EXPECT_EQ(debug_text(counted), "Counted { count: Count(9), counts: Some([Count(10)]) }");
    for (ReadPath path : {ReadPath::Text, ReadPath::Value, ReadPath::Buffered, ReadPath::Erased}) {
        auto back = rewrite("Counted", R"({"count":9,"counts":[10]})", path);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, R"({"count":9,"counts":[10]})");
        back = rewrite("Counted", R"([9,null])", path);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, R"({"count":9,"counts":null})");
    }
    auto wrong = rewrite("Count", R"("9")", ReadPath::Value);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), R"(invalid type: string "9", expected u32)");
    EXPECT_TRUE(Count{9} < Count{10});
    EXPECT_TRUE(Count{10} == Count{10});
}

TEST(Sample, MatchersBranchOnLengthAndBytes) {
    EXPECT_EQ(match_sample_field("entries"), 0u);
    EXPECT_EQ(match_sample_field("template"), 7u);
    EXPECT_EQ(match_sample_field("wire-name"), 8u);
    EXPECT_EQ(match_sample_field("renamed"), 13u);
    EXPECT_EQ(match_sample_field(""), 13u);
    EXPECT_EQ(match_shape_line_field("delete"), 2u);
    EXPECT_EQ(find_shape_tag("line-segment"), 1u);
    EXPECT_EQ(*match_colour_tag_index(2), 2u);
    EXPECT_EQ(match_colour_tag_index(3).error().message(),
              "invalid value: integer `3`, expected variant index 0 <= i < 3");
}

}  // namespace
}  // namespace velmora::model::sample
