#include <gtest/gtest.h>

#include "test_types.hpp"

namespace velmora::json::testing {
namespace {

template <typename T>
std::string text_error(std::string_view text) {
    T out{};
    Error e;
    EXPECT_FALSE(read_text(text, out, e)) << text;
    return e.text();
}

template <typename T>
std::string tree_error(std::string_view text) {
    Value v;
    Error e;
    EXPECT_TRUE(parse(text, v, e)) << e.text();
    T out{};
    EXPECT_FALSE(read_value(std::move(v), Source::Tree, out, e)) << text;
    return e.text();
}

template <typename T>
std::string content_error(std::string_view text) {
    Value v;
    Error e;
    EXPECT_TRUE(parse_content(text, v, e)) << e.text();
    T out{};
    EXPECT_FALSE(read_value(std::move(v), Source::Content, out, e)) << text;
    return e.text();
}

TEST(JsonRecord, ReadsMapAndSequenceForms) {
    Clip want{"c1", "m1", MediaTrack::Audio, 2.0, std::nullopt};
    for (auto text :
         {R"({"id":"c1","media":"m1","media_track":{"kind":"Audio"},"start_offset":2})",
          R"({"start_offset":2,"x":[1,{"y":null}],"media_track":["Audio"],"media":"m1","id":"c1"})",
          R"(["c1","m1",{"kind":"Audio"},2,null])"}) {
        auto got = from_text<Clip>(text);
        ASSERT_TRUE(got.ok()) << text << ": " << got.error().message();
        EXPECT_EQ(*got, want) << text;
        auto tree = parse(text);
        ASSERT_TRUE(tree.ok());
        auto got2 = from_value<Clip>(std::move(*tree));
        ASSERT_TRUE(got2.ok()) << got2.error().message();
        EXPECT_EQ(*got2, want);
    }
}

TEST(JsonRecord, ErrorTexts) {
    EXPECT_EQ(tree_error<Clip>(R"({"media":"m","start_offset":1})"), "missing field `id`");
    EXPECT_EQ(tree_error<Clip>(R"({"id":"c","media":"m"})"), "missing field `start_offset`");
    EXPECT_EQ(tree_error<Clip>(R"(["c","m",null,1])"),
              "invalid length 4, expected struct Clip with 5 elements");
    EXPECT_EQ(tree_error<Clip>(R"(["c","m",null,1,null,2])"),
              "invalid length 6, expected fewer elements in array");
    EXPECT_EQ(content_error<Clip>(R"(["c","m",null,1,null,2])"),
              "invalid length 6, expected 5 elements in sequence");
    EXPECT_EQ(content_error<Clip>(R"({"id":"c","id":"d","media":"m","start_offset":1})"),
              "duplicate field `id`");
    EXPECT_EQ(tree_error<Clip>(R"(5)"), "invalid type: integer `5`, expected struct Clip");
    EXPECT_EQ(tree_error<Clip>(R"({"id":5})"), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(tree_error<Take>(R"({"id":"t","count":1.0})"),
              "invalid type: floating point `1.0`, expected i32");
    EXPECT_EQ(tree_error<Take>(R"({"id":"t","count":2147483648})"),
              "invalid value: integer `2147483648`, expected i32");
    EXPECT_EQ(text_error<Clip>(R"({"id":"c","media":"m"})"),
              "missing field `start_offset` at line 1 column 22");
    EXPECT_EQ(text_error<Clip>(R"(["c","m",null,1,null,2])"),
              "trailing characters at line 1 column 22");
    EXPECT_EQ(text_error<MediaTrack>(R"({"kind":"video"})"),
              "unknown variant `video`, expected one of `Video`, `Audio`, `Image` at line 1 "
              "column 15");
    EXPECT_EQ(tree_error<MediaTrack>(R"("Video")"),
              "invalid type: string \"Video\", expected internally tagged enum MediaTrack");
    EXPECT_EQ(tree_error<MediaTrack>(R"(["Video",1])"),
              "invalid length 1, expected 0 elements in sequence");
    EXPECT_EQ(tree_error<TimelinePosition>(R"({"kind":"Relative","scene_time":true})"),
              "invalid type: boolean `true`, expected f64");
}

}  // namespace
}  // namespace velmora::json::testing
