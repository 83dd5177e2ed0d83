#include <gtest/gtest.h>

#include <cmath>

#include "check.hpp"

namespace velmora::json::testing {
namespace {

TEST(JsonRecord, ReadsMapAndSequenceForms) {
    Clip want{"c1", "m1", MediaTrack::Audio, 2.0, std::nullopt};
    for (
        auto text : {
            R"({"id":"c1","media":"m1","media_track":{"kind":"Audio"},"start_offset":2})",
            R"({"start_offset":2,"x":[1,{"y":null}],"media_track":["Audio"],"media":"m1","id":"c1"})",
            R"(["c1","m1",{"kind":"Audio"},2,null])",
            R"({"id":"c1","media":"m1","media_track":{"kind":"Audio"},"start_offset":2,"duration":null})",
        }) {
        for (Source s : {Source::Text, Source::Tree, Source::Content}) {
            Clip got;
            EXPECT_EQ(outcome(s, text, &got), "ok") << text;
            EXPECT_EQ(got, want) << text;
        }
    }
}

TEST(JsonRecord, FieldErrors) {
    const SourceCase cases[] = {
        // Optional fields may be left out; required ones may not, the first declared is named.
        {R"({"id":"c","media":"m","start_offset":1})", "ok", "ok", ""},
        {R"({"media":"m","start_offset":1})", "missing field `id` at line 1 column 30",
         "missing field `id`", ""},
        {R"({"start_offset":1})", "missing field `id` at line 1 column 18", "missing field `id`",
         ""},
        {R"({"id":"c","media":"m"})", "missing field `start_offset` at line 1 column 22",
         "missing field `start_offset`", ""},
        {R"({"ID":"c","id ":"c","media":"m","start_offset":1})",
         "missing field `id` at line 1 column 49", "missing field `id`", ""},
        // A bad value wins over a missing field.
        {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7",
         "invalid type: integer `5`, expected a string", ""},
        // In a tree the members come in key order: `id` is read before `media`.
        {R"({"media":5,"id":6})",
         "invalid type: integer `5`, expected a string at line 1 column 10",
         "invalid type: integer `6`, expected a string",
         "invalid type: integer `5`, expected a string"},
        {R"({"id":"c","id":"d","media":"m","start_offset":1})",
         "duplicate field `id` at line 1 column 14", "ok", "duplicate field `id`"},
        {R"({"id":"c","media_track":null,"media_track":null,"media":"m","start_offset":1})",
         "duplicate field `media_track` at line 1 column 42", "ok",
         "duplicate field `media_track`"},
        {R"({"id":"c","media":"m","start_offset":null})",
         "invalid type: null, expected f64 at line 1 column 41", "invalid type: null, expected f64",
         ""},
        // Sequence form: optional fields need their element too.
        {R"(["c","m",null,1])",
         "invalid length 4, expected struct Clip with 5 elements at line 1 column 16",
         "invalid length 4, expected struct Clip with 5 elements", ""},
        {"[]", "invalid length 0, expected struct Clip with 5 elements at line 1 column 2",
         "invalid length 0, expected struct Clip with 5 elements", ""},
        {R"(["c","m",null,1,null,2])", "trailing characters at line 1 column 22",
         "invalid length 6, expected fewer elements in array",
         "invalid length 6, expected 5 elements in sequence"},
        {R"(["c",5,null])", "invalid type: integer `5`, expected a string at line 1 column 6",
         "invalid type: integer `5`, expected a string", ""},
        {"5", "invalid type: integer `5`, expected struct Clip at line 1 column 1",
         "invalid type: integer `5`, expected struct Clip", ""},
        {"null", "invalid type: null, expected struct Clip at line 1 column 4",
         "invalid type: null, expected struct Clip", ""},
        {R"("c")", "invalid type: string \"c\", expected struct Clip at line 1 column 3",
         "invalid type: string \"c\", expected struct Clip", ""},
        // Nested records name their own type.
        {R"({"id":"t","count":1,"index":2,"positions":[],"clips":{"a":5}})",
         "invalid type: integer `5`, expected struct Clip at line 1 column 59",
         "invalid type: integer `5`, expected struct Clip", ""},
        {R"({"id":"t","count":1.5})",
         "invalid type: floating point `1.5`, expected i32 at line 1 column 21",
         "invalid type: floating point `1.5`, expected i32", ""},
    };
    for (const auto& c : cases) {
        if (std::string_view(c.input).find("count") != std::string_view::npos) {
            check_sources<Take>(c);
        } else {
            check_sources<Clip>(c);
        }
    }
    EXPECT_EQ(outcome<Take>(Source::Tree, R"({"id":"t","count":1,"index":4294967296})"),
              "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(outcome<Take>(Source::Tree, R"({"id":"t","count":1,"index":2.0})"),
              "invalid type: floating point `2.0`, expected u32");
}

TEST(JsonRecord, RoundTripsThroughTheWriters) {
    Clip c;
    // An extra member is read past and not written back; an integer float reads as 2.0.
    ASSERT_EQ(
        outcome(Source::Text, R"({"x":{"y":[1,2]},"id":"c","media":"m","start_offset":2})", &c),
        "ok");
    EXPECT_EQ(to_text(c),
              R"({"id":"c","media":"m","media_track":null,"start_offset":2.0,"duration":null})");
    // A NaN is written as null, and that text does not read back.
    c.start_offset = std::nan("");
    std::string text = to_text(c);
    EXPECT_EQ(text,
              R"({"id":"c","media":"m","media_track":null,"start_offset":null,"duration":null})");
    EXPECT_EQ(outcome<Clip>(Source::Tree, text), "invalid type: null, expected f64");
    // Pretty text reads back to the same value.
    Clip d{"c", "m", MediaTrack::Image, 1.5, 3.0};
    Clip e;
    ASSERT_EQ(outcome(Source::Text, to_pretty_text(d), &e), "ok");
    EXPECT_EQ(d, e);
}

struct Wizard {};
bool read(Reader& r, Wizard&) {
    return read_empty_record(r, "struct WizardDialog");
}

TEST(JsonRecord, RecordsWithoutFields) {
    const SourceCase cases[] = {
        {"{}", "ok", "ok", ""},
        {R"({"a":[1,{"b":null}],"c":"d"})", "ok", "ok", ""},
        {"[]", "ok", "ok", ""},
        {"[null]", "trailing characters at line 1 column 2",
         "invalid length 1, expected fewer elements in array",
         "invalid length 1, expected 0 elements in sequence"},
        {"5", "invalid type: integer `5`, expected struct WizardDialog at line 1 column 1",
         "invalid type: integer `5`, expected struct WizardDialog", ""},
    };
    for (const auto& c : cases) check_sources<Wizard>(c);
}

// A patch-like record: every field defaulted, so a short sequence leaves the rest absent.
struct Patch {
    std::optional<std::optional<std::string>> name;
    std::vector<std::string> ids_lappend;
};
constexpr Field kPatchFields[] = {
    {"name", Presence::Defaulted,
     [](Reader& r, void* p) { return read_patch_field(r, static_cast<Patch*>(p)->name); }},
    {"ids_lappend", Presence::Defaulted,
     [](Reader& r, void* p) { return read(r, static_cast<Patch*>(p)->ids_lappend); }},
};
constexpr Record kPatchRecord{"struct ScenePatch", "struct ScenePatch with 2 elements",
                              kPatchFields, 2};
bool read(Reader& r, Patch& p) {
    return read_record(r, kPatchRecord, &p);
}

TEST(JsonRecord, DefaultedFieldsAndPatchFields) {
    Patch p;
    EXPECT_EQ(outcome(Source::Tree, "[]", &p), "ok");
    EXPECT_FALSE(p.name);
    EXPECT_EQ(outcome(Source::Content, R"(["x"])", &p), "ok");
    EXPECT_EQ(p.name, std::optional<std::string>("x"));
    EXPECT_EQ(outcome(Source::Text, R"({"name":null})", &p), "ok");
    ASSERT_TRUE(p.name.has_value());
    EXPECT_FALSE(p.name->has_value());
    EXPECT_EQ(outcome(Source::Text, R"({"ids_lappend":["a"]})", &p), "ok");
    EXPECT_FALSE(p.name);
    EXPECT_EQ(p.ids_lappend, std::vector<std::string>{"a"});
    EXPECT_EQ(outcome<Patch>(Source::Tree, R"({"ids_lappend":null})"),
              "invalid type: null, expected a sequence");
}

// An externally tagged union: a unit variant as a bare string, others as a one-member map.
struct Sizing {
    std::size_t variant = 0;
    bool is_window = false;
};
constexpr std::string_view kSizingTags[] = {"fill", "contain", "Screen"};
constexpr Union kSizing{"SizingMode", "enum SizingMode", "", kSizingTags, 3};
constexpr Field kScreenFields[] = {
    {"is_window", Presence::Required,
     [](Reader& r, void* p) { return read(r, static_cast<Sizing*>(p)->is_window); }},
};
constexpr Record kScreenRecord{"struct variant SizingMode::Screen",
                               "struct variant SizingMode::Screen with 1 element", kScreenFields,
                               1};
bool read(Reader& r, Sizing& out) {
    static constexpr ExternalVariant variants[] = {
        {[](Reader& r, bool body, void* p) {
            static_cast<Sizing*>(p)->variant = 0;
            return read_external_unit(r, body);
        }},
        {[](Reader& r, bool body, void* p) {
            static_cast<Sizing*>(p)->variant = 1;
            return read_external_unit(r, body);
        }},
        {[](Reader& r, bool body, void* p) {
            static_cast<Sizing*>(p)->variant = 2;
            return read_external_struct(r, body, kScreenRecord, p);
        }},
    };
    return read_external_union(r, kSizing, variants, &out);
}

TEST(JsonRecord, ExternallyTaggedUnions) {
    const SourceCase cases[] = {
        {R"("contain")", "ok", "ok", ""},
        {R"({"contain":null})", "ok", "ok", ""},
        {R"({"contain":{}})", "invalid type: map, expected unit at line 1 column 11",
         "invalid type: map, expected unit", "ok"},
        {R"({"fill":1})", "invalid type: integer `1`, expected unit at line 1 column 9",
         "invalid type: integer `1`, expected unit", ""},
        {"{}", "expected value at line 1 column 2",
         "invalid value: map, expected map with a single key", ""},
        {R"({"fill":null,"contain":null})", "expected value at line 1 column 12",
         "invalid value: map, expected map with a single key", ""},
        {"5", "expected value at line 1 column 1",
         "invalid type: integer `5`, expected string or map", ""},
        {R"("Fill")",
         "unknown variant `Fill`, expected one of `fill`, `contain`, `Screen` at line 1 column 6",
         "unknown variant `Fill`, expected one of `fill`, `contain`, `Screen`", ""},
        {R"({"Screen":{"is_window":true}})", "ok", "ok", ""},
        {R"({"Screen":[true]})", "ok", "ok", ""},
        {R"("Screen")", "invalid type: unit variant, expected struct variant at line 1 column 8",
         "invalid type: unit variant, expected struct variant", ""},
        {R"({"Screen":5})",
         "invalid type: integer `5`, expected struct variant at line 1 column 11",
         "invalid type: integer `5`, expected struct variant", ""},
    };
    for (const auto& c : cases) check_sources<Sizing>(c);
    Sizing s;
    EXPECT_EQ(outcome(Source::Text, R"({"Screen":{"is_window":true}})", &s), "ok");
    EXPECT_EQ(s.variant, 2u);
    EXPECT_TRUE(s.is_window);
}

// The same union checked as a single-key map on every path (what IPC envelopes ask for).
struct SizingOneKey : Sizing {};
bool read(Reader& r, SizingOneKey& out) {
    static constexpr Union kOneKey{"SizingMode", "enum SizingMode", "", kSizingTags, 3, true};
    static constexpr ExternalVariant variants[] = {
        {[](Reader& r, bool body, void*) { return read_external_unit(r, body); }},
        {[](Reader& r, bool body, void*) { return read_external_unit(r, body); }},
        {[](Reader& r, bool body, void* p) {
            return read_external_struct(r, body, kScreenRecord, p);
        }},
    };
    return read_external_union(r, kOneKey, variants, &out);
}

TEST(JsonRecord, SingleKeyUnionsCountTheMembersOnEveryPath) {
    const SourceCase cases[] = {
        {"{}", "invalid length 0, expected map with a single key at line 1 column 2",
         "invalid length 0, expected map with a single key", ""},
        {R"({"fill":null,"contain":null,"x":[1]})",
         "invalid length 3, expected map with a single key at line 1 column 36",
         "invalid length 3, expected map with a single key", ""},
        {R"({"fill":null,"contain":})", "expected value at line 1 column 24",
         "parse error: expected value at line 1 column 24", ""},
        {R"({"Fill":null,"contain":null})",
         "unknown variant `Fill`, expected one of `fill`, `contain`, `Screen` at line 1 column 7",
         "invalid length 2, expected map with a single key", ""},
        {"5", "invalid type: integer `5`, expected string or map at line 1 column 1",
         "invalid type: integer `5`, expected string or map", ""},
        {"[]", "invalid type: sequence, expected string or map at line 1 column 0",
         "invalid type: sequence, expected string or map", ""},
        {R"({"Screen":{"is_window":true}})", "ok", "ok", ""},
        {R"("contain")", "ok", "ok", ""},
    };
    for (const auto& c : cases) check_sources<SizingOneKey>(c);
}

}  // namespace
}  // namespace velmora::json::testing

namespace velmora::json::testing {
namespace {

TEST(JsonRecord, UnknownMembersAreSkippedButStillParsed) {
    // From text an unknown member is read past; malformed text inside it is still an error.
    EXPECT_EQ(
        outcome<Clip>(Source::Text, R"({"x":[1,{"y":[]}],"id":"c","media":"m","start_offset":1})"),
        "ok");
    EXPECT_EQ(outcome<Clip>(Source::Text, R"({"x":[1,}],"id":"c"})"),
              "expected value at line 1 column 9");
    EXPECT_EQ(outcome<Clip>(Source::Text, R"({"x":[1 2],"id":"c"})"),
              "expected `,` or `]` at line 1 column 9");
    // The nesting limit holds inside skipped members and buffered union bodies too.
    std::string deep = R"({"x":)" + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_EQ(outcome<Clip>(Source::Text, deep), "recursion limit exceeded at line 1 column 132");
    std::string ok = R"({"id":"c","media":"m","start_offset":1,"x":)" + std::string(126, '[') +
                     std::string(126, ']') + "}";
    EXPECT_EQ(outcome<Clip>(Source::Text, ok), "ok");
    std::string body =
        R"({"kind":"Video","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_EQ(outcome<MediaTrack>(Source::Text, body),
              "recursion limit exceeded at line 1 column 147");
}

}  // namespace
}  // namespace velmora::json::testing
