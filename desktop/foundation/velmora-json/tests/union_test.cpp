#include <gtest/gtest.h>

#include "check.hpp"

namespace velmora::json::testing {
namespace {

// A union of unit variants only, known by its descriptor.
template <const Union& U>
struct Units {
    std::size_t index = 0;
};

template <const Union& U>
bool read(Reader& r, Units<U>& out) {
    std::size_t v;
    Value rest;
    if (!read_tag(r, U, v, rest)) return false;
    out.index = v;
    ValueReader body(r, std::move(rest));
    std::string expecting = "unit variant ";
    expecting += U.name;
    expecting += "::";
    expecting += U.tags[v];
    return read_unit_variant(body, expecting);
}

constexpr std::string_view kToolTags[] = {"Selection", "Cut"};
constexpr Union kTool{"TimelineTool", "internally tagged enum TimelineTool", "kind", kToolTags, 2};
constexpr std::string_view kAudioTags[] = {"Microphone"};
constexpr Union kAudio{"AudioContentKind", "internally tagged enum AudioContentKind", "kind",
                       kAudioTags, 1};
constexpr std::string_view kBlockTags[] = {"paragraph", "heading"};
constexpr Union kBlock{"BlockNode", "internally tagged enum BlockNode", "type", kBlockTags, 2};
constexpr Union kNone{"SourceDetectMainMessage", "internally tagged enum SourceDetectMainMessage",
                      "kind", nullptr, 0};

TEST(JsonUnion, TagStepOfUnitVariants) {
    const SourceCase cases[] = {
        {R"({"kind":"Video"})", "ok", "ok", ""},
        {R"({"x":1,"kind":"Video","y":[{}]})", "ok", "ok", ""},
        {R"(["Video"])", "ok", "ok", ""},
        {R"(["Video",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 11",
         "invalid length 1, expected 0 elements in sequence", ""},
        {"{}", "missing field `kind` at line 1 column 2", "missing field `kind`", ""},
        {"[]", "missing field `kind` at line 1 column 2", "missing field `kind`", ""},
        {R"({"Kind":"Video"})", "missing field `kind` at line 1 column 16", "missing field `kind`",
         ""},
        {R"("Video")",
         "invalid type: string \"Video\", expected internally tagged enum MediaTrack at line 1 "
         "column 7",
         "invalid type: string \"Video\", expected internally tagged enum MediaTrack", ""},
        {"null",
         "invalid type: null, expected internally tagged enum MediaTrack at line 1 column 4",
         "invalid type: null, expected internally tagged enum MediaTrack", ""},
        {R"({"kind":"video"})",
         "unknown variant `video`, expected one of `Video`, `Audio`, `Image` at line 1 column 15",
         "unknown variant `video`, expected one of `Video`, `Audio`, `Image`", ""},
        // A value tree holds the last of a repeated key; text and buffered content see both.
        {R"({"kind":"Video","kind":"Audio"})", "duplicate field `kind` at line 1 column 22", "ok",
         "duplicate field `kind`"},
        {R"({"kind":"Bogus","kind":"Video"})",
         "unknown variant `Bogus`, expected one of `Video`, `Audio`, `Image` at line 1 column 15",
         "ok", "unknown variant `Bogus`, expected one of `Video`, `Audio`, `Image`"},
        // Only buffered content takes a tag by its position.
        {R"({"kind":0})",
         "invalid type: integer `0`, expected variant identifier at line 1 column 9",
         "invalid type: integer `0`, expected variant identifier", "ok"},
        {R"(["Video"])", "ok", "ok", ""},
        {R"({"kind":3})",
         "invalid type: integer `3`, expected variant identifier at line 1 column 9",
         "invalid type: integer `3`, expected variant identifier",
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {R"({"kind":-1})",
         "invalid type: integer `-1`, expected variant identifier at line 1 column 10",
         "invalid type: integer `-1`, expected variant identifier", ""},
        {R"({"kind":1.0})",
         "invalid type: floating point `1.0`, expected variant identifier at line 1 column 11",
         "invalid type: floating point `1.0`, expected variant identifier", ""},
        {R"({"kind":null})", "invalid type: null, expected variant identifier at line 1 column 12",
         "invalid type: null, expected variant identifier", ""},
    };
    for (const auto& c : cases) check_sources<MediaTrack>(c);

    MediaTrack t{};
    EXPECT_EQ(outcome(Source::Content, R"({"kind":2})", &t), "ok");
    EXPECT_EQ(t, MediaTrack::Image);
    EXPECT_EQ(outcome(Source::Tree, R"({"kind":"Video","kind":"Audio"})", &t), "ok");
    EXPECT_EQ(t, MediaTrack::Audio);
}

TEST(JsonUnion, UnknownVariantLists) {
    EXPECT_EQ(outcome<Units<kTool>>(Source::Tree, R"({"kind":"Zoom"})"),
              "unknown variant `Zoom`, expected `Selection` or `Cut`");
    EXPECT_EQ(outcome<Units<kAudio>>(Source::Tree, R"({"kind":"Camera"})"),
              "unknown variant `Camera`, expected `Microphone`");
    EXPECT_EQ(outcome<Units<kAudio>>(Source::Content, R"({"kind":1})"),
              "invalid value: integer `1`, expected variant index 0 <= i < 1");
    EXPECT_EQ(outcome<Units<kAudio>>(Source::Tree, R"({"kind":""})"),
              "unknown variant ``, expected `Microphone`");
    EXPECT_EQ(outcome<Units<kNone>>(Source::Tree, R"({"kind":"x"})"),
              "unknown variant `x`, there are no variants");
    // The tag key is the union's own: `kind` is an ordinary member of a block node.
    EXPECT_EQ(outcome<Units<kBlock>>(Source::Tree, R"({"kind":"paragraph"})"),
              "missing field `type`");
    Units<kBlock> b;
    EXPECT_EQ(outcome(Source::Tree, R"({"kind":"x","type":"heading"})", &b), "ok");
    EXPECT_EQ(b.index, 1u);
    EXPECT_EQ(outcome<Units<kBlock>>(Source::Tree, R"({"type":"Heading"})"),
              "unknown variant `Heading`, expected `paragraph` or `heading`");
}

TEST(JsonUnion, StructVariantBodies) {
    using TP = TimelinePosition;
    const SourceCase cases[] = {
        {R"({"kind":"Relative","scene_id":"s","scene_time":2.5})", "ok", "ok", ""},
        {R"({"scene_time":3,"kind":"Relative","scene_id":"s","x":{"y":[1]}})", "ok", "ok", ""},
        {R"(["Relative","s",2.5])", "ok", "ok", ""},
        {R"(["Absolute",1])", "ok", "ok", ""},
        {R"({"kind":"Relative"})", "missing field `scene_id` at line 1 column 19",
         "missing field `scene_id`", ""},
        {R"({"kind":"Relative","scene_time":1})", "missing field `scene_id` at line 1 column 34",
         "missing field `scene_id`", ""},
        {R"({"kind":"Relative","Scene_Id":"s","scene_time":1})",
         "missing field `scene_id` at line 1 column 49", "missing field `scene_id`", ""},
        {R"({"kind":"Relative","scene_id":"s"})", "missing field `scene_time` at line 1 column 34",
         "missing field `scene_time`", ""},
        {R"({"kind":"Relative","scene_id":"a","scene_id":5})",
         "duplicate field `scene_id` at line 1 column 47",
         "invalid type: integer `5`, expected a string", "duplicate field `scene_id`"},
        {R"({"kind":"Relative","scene_id":5,"scene_id":"a"})",
         "invalid type: integer `5`, expected a string at line 1 column 47",
         "missing field `scene_time`", "invalid type: integer `5`, expected a string"},
        {R"({"kind":"Relative","scene_id":"s","scene_time":true})",
         "invalid type: boolean `true`, expected f64 at line 1 column 52",
         "invalid type: boolean `true`, expected f64", ""},
        {R"({"kind":"Absolute","project_time":null})",
         "invalid type: null, expected f64 at line 1 column 39", "invalid type: null, expected f64",
         ""},
        {R"(["Relative"])",
         "invalid length 0, expected struct variant TimelinePosition::Relative with 2 elements at "
         "line 1 column 12",
         "invalid length 0, expected struct variant TimelinePosition::Relative with 2 elements",
         ""},
        {R"(["Relative","s"])",
         "invalid length 1, expected struct variant TimelinePosition::Relative with 2 elements at "
         "line 1 column 16",
         "invalid length 1, expected struct variant TimelinePosition::Relative with 2 elements",
         ""},
        {R"(["Absolute"])",
         "invalid length 0, expected struct variant TimelinePosition::Absolute with 1 element at "
         "line 1 column 12",
         "invalid length 0, expected struct variant TimelinePosition::Absolute with 1 element", ""},
        {R"(["Relative","s",2.5,true])",
         "invalid length 3, expected 2 elements in sequence at line 1 column 25",
         "invalid length 3, expected 2 elements in sequence", ""},
        {R"(["Absolute",1,2])",
         "invalid length 2, expected 1 element in sequence at line 1 column 16",
         "invalid length 2, expected 1 element in sequence", ""},
        {R"(["Relative",5,2.5])",
         "invalid type: integer `5`, expected a string at line 1 column 18",
         "invalid type: integer `5`, expected a string", ""},
    };
    for (const auto& c : cases) check_sources<TP>(c);

    TP p;
    EXPECT_EQ(outcome(Source::Text, R"({"scene_time":3,"kind":"Relative","scene_id":"s"})", &p),
              "ok");
    EXPECT_EQ(p, (TP{TP::Kind::Relative, "s", 3.0, 0}));
    EXPECT_EQ(outcome(Source::Content, R"(["Absolute",-2])", &p), "ok");
    EXPECT_EQ(p, (TP{TP::Kind::Absolute, "", 0, -2.0}));
}

TEST(JsonUnion, RestKeepsTheOtherMembersInOrder) {
    auto content = parse_content(R"({"a":1,"kind":"Audio","b":[2],"a":3})");
    ASSERT_TRUE(content.ok());
    ValueReader r(std::move(*content), Source::Content);
    std::size_t v = 9;
    Value rest;
    ASSERT_TRUE(read_tag(r, kMediaTrackUnion, v, rest));
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(rest.to_text(), R"({"a":1,"b":[2],"a":3})");

    // A large object keeps every member although only part of it is reserved up front.
    std::string big = "{";
    for (int i = 0; i < 20000; ++i)
        big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    big += "\"kind\":\"Video\"}";
    TextReader t(big);
    ASSERT_TRUE(read_tag(t, kMediaTrackUnion, v, rest));
    ASSERT_EQ(rest.as_object().size(), 20000u);
    EXPECT_EQ(rest.as_object()[19999].key, "k19999");

    TextReader s(R"(["Absolute",1,[2]])");
    ASSERT_TRUE(read_tag(s, kTimelinePositionUnion, v, rest));
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(rest.to_text(), "[1,[2]]");
}

TEST(JsonUnion, BodyErrorsInsideTextRecordsTakeTheRecordsPosition) {
    EXPECT_EQ(outcome<Clip>(Source::Text,
                            R"({"id":"c","media_track":["Video",1],"media":"m","start_offset":1})"),
              "invalid length 1, expected 0 elements in sequence at line 1 column 35");
    EXPECT_EQ(outcome<Clip>(Source::Text, R"(["c","m",{"kind":"Audio","x":1},1,{"kind":"x"}])"),
              "invalid type: map, expected f64 at line 1 column 34");
    EXPECT_EQ(outcome<Take>(Source::Text, R"({"positions":[{"kind":"Relative"}]})"),
              "missing field `scene_id` at line 1 column 34");
}

}  // namespace
}  // namespace velmora::json::testing
