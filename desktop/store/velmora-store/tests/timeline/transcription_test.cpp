#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "velmora/store/transcription.hpp"

namespace velmora::store {
namespace {

using Pieces = std::vector<std::string>;

TEST(Transcription, Words) {
    // Tab, no-break space, ideographic space and line separator all separate words.
    EXPECT_EQ(whitespace_words("  a\tb\xc2\xa0"
                               "c\xe3\x80\x80\xe2\x80\xa8"
                               "d  "),
              (std::vector<std::string_view>{"a", "b", "c", "d"}));
    EXPECT_TRUE(whitespace_words(" \n ").empty());
    EXPECT_EQ(whitespace_words("\xe2\x80\x8b"
                               "x"),
              (std::vector<std::string_view>{"\xe2\x80\x8b"
                                             "x"}));
}

TEST(Transcription, WeightedSplit) {
    const double nan = std::nan("");
    const struct {
        const char* text;
        std::vector<double> durations;
        Pieces pieces;
    } cases[] = {
        {"one two three four", {1.0, 1.0}, {"one two", "three four"}},
        {"a b c d e", {1, 1, 1}, {"a b", "c d", "e"}},
        {"a b", {3.0, 1.0}, {"a", "b"}},
        {"  as  it came ", {0.0}, {"  as  it came "}},
        {"", {1.0, 2.0}, {"", ""}},
        {"a\n b", {0.0, 5.0}, {"", "a b"}},
        // Negative durations take no words and count nothing in the total.
        {"a b c d", {-4.0, 1.0, 1.0}, {"", "a b", "c d"}},
        {"a b c", {-1.0, 10.0}, {"", "a b c"}},
    };
    for (const auto& c : cases) {
        auto r = weighted_split(c.text, c.durations);
        ASSERT_TRUE(r.ok()) << c.text;
        EXPECT_EQ(r.value(), c.pieces) << c.text;
    }
    // NaN total: counts all 0, the first duration gets every word (all values NaN).
    EXPECT_EQ(weighted_split("a b c", {nan, 1.0}).value(), (Pieces{"a b c", ""}));

    EXPECT_EQ(weighted_split("x", {}).error().message(), "No durations provided");
    EXPECT_EQ(weighted_split("x", {0.0, -0.0}).error().message(), "Total duration is 0");
    EXPECT_EQ(weighted_split("x", {-1.0, -2.0}).error().message(), "Total duration is 0");
}

Transcription hello_world() {
    return Transcription{{TranscriptionSegment{{{"hello", 1.0, 1.5}, {"world", 1.5, 2.0}}}}};
}

std::vector<TranscriptionToken> tokens(const std::vector<TranscriptionSegment>& segments,
                                       std::size_t i) {
    return segments.at(i).tokens;
}

TEST(Transcription, ChangeText) {
    const Transcription t = hello_world();
    auto same = change_text("hi there", t, 10000, 20000);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(tokens(same.value(), 0),
              (std::vector<TranscriptionToken>{{"hi", 1.0, 1.5}, {"there", 1.5, 2.0}}));

    auto three = change_text("a b c", t, 10000, 20000);
    ASSERT_TRUE(three.ok());
    const double step = (2.0 - 1.0) / 3;
    EXPECT_EQ(tokens(three.value(), 0),
              (std::vector<TranscriptionToken>{{"a", 1.0, 1.0 + step},
                                               {"b", step + 1.0, step + 1.0 + step},
                                               {"c", 2 * step + 1.0, 1.9999999999999998}}));

    auto blank = change_text("  ", t, 10000, 20000);
    ASSERT_TRUE(blank.ok());
    ASSERT_EQ(blank.value().size(), 1u);
    EXPECT_TRUE(tokens(blank.value(), 0).empty());

    // A token ending after the range stays; one starting at 0.99996 s rounds onto the start.
    const Transcription edge{{TranscriptionSegment{{{"x", 0.99996, 1.2}, {"y", 1.2, 2.1}}}}};
    auto r = change_text("z", edge, 10000, 20000);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(tokens(r.value(), 0),
              (std::vector<TranscriptionToken>{{"z", 0.99996, 1.2}, {"y", 1.2, 2.1}}));

    EXPECT_EQ(change_text("q", t, 30000, 40000).error().message(),
              "Unable to find transcription injection point");
    EXPECT_EQ(change_text("q", t, 20000, 10000).error().message(),
              "Unable to find transcription injection point");
    EXPECT_EQ(t, hello_world());  // the input is never changed
}

TEST(Transcription, ChangeTextAcrossSegments) {
    const Transcription t{{TranscriptionSegment{{{"a", 0.0, 1.0}, {"b", 1.0, 2.0}}},
                           TranscriptionSegment{{{"c", 2.0, 3.0}}},
                           TranscriptionSegment{{{"d", 3.0, 4.0}, {"e", 4.0, 5.0}}}}};
    auto r = change_text("X Y", t, 10000, 40000);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value().size(), 3u);
    EXPECT_EQ(tokens(r.value(), 0),
              (std::vector<TranscriptionToken>{{"a", 0.0, 1.0}, {"X", 1.0, 2.5}, {"Y", 2.5, 4.0}}));
    EXPECT_TRUE(tokens(r.value(), 1).empty());
    EXPECT_EQ(tokens(r.value(), 2), (std::vector<TranscriptionToken>{{"e", 4.0, 5.0}}));
}

}  // namespace
}  // namespace velmora::store
