// The JSON forms of the store unions and records: golden texts on every path, the exact
// results of reads (values and error texts), and round trips of generated values.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "velmora/json/value.hpp"
#include "velmora/model/model.hpp"
#include "velmora/store/model/types.hpp"

namespace velmora::store {
namespace {

using model::ReadPath;
using model::WriteStyle;

constexpr ReadPath kPaths[] = {ReadPath::Text, ReadPath::Value, ReadPath::Buffered};

const model::TypeInfo& type(const std::string& name) {
    const model::TypeInfo* t = model::find_type(model_types(), name);
    if (!t) ADD_FAILURE() << "no type " << name;
    return *t;
}

TEST(JsonForms, GoldenTextsReadOnEveryPathAndWriteBackByteForByte) {
    const auto rows = testing::fixture_rows("golden.txt", ' ', 2);
    ASSERT_GT(rows.size(), 80u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 2u);
        const auto& t = type(row[0]);
        for (ReadPath path : kPaths) {
            auto back = t.ops->rewrite(row[1], path, WriteStyle::Declared);
            ASSERT_TRUE(back) << row[0] << " " << row[1] << ": " << back.error().message();
            EXPECT_EQ(*back, row[1]) << row[0] << " path " << int(path);
        }
        // The byte-sorted form is what a value tree of the same text prints.
        auto sorted = t.ops->rewrite(row[1], ReadPath::Text, WriteStyle::Sorted);
        ASSERT_TRUE(sorted);
        EXPECT_EQ(*sorted, json::parse(row[1])->to_text()) << row[0];
    }
}

TEST(JsonForms, ReadsGiveTheValueOrTheExactErrorText) {
    const auto rows = testing::fixture_rows("reads.tsv", '\t', 4);
    ASSERT_GT(rows.size(), 100u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 4u);
        const ReadPath path = row[1] == "text"       ? ReadPath::Text
                              : row[1] == "value"    ? ReadPath::Value
                              : row[1] == "buffered" ? ReadPath::Buffered
                                                     : ReadPath::Erased;
        auto result = type(row[0]).ops->read_debug(row[2], path);
        const std::string got = result ? *result : result.error().message();
        EXPECT_EQ(got, row[3]) << row[0] << " " << row[1] << " " << row[2];
    }
}

TEST(JsonForms, GeneratedValuesSurviveEveryPathAndStyle) {
    EXPECT_EQ(model::check_round_trips(model_types(), 40), "");
}

TEST(JsonForms, ValueTreesListKeysInByteOrder) {
    // The sorted writer lists `kind` where it sorts, not first.
    const std::pair<const char*, const char*> cases[] = {
        {"SceneTimelineSegmentKind",
         R"({"kind":"VideoClip","scene_id":"s","take_id":"t","clip_id":"c","clip_start":1,)"
         R"("collapse_group_id":null,"content_kind":null,"mirrored":null})"},
        {"ProjectLoadingSessionStatus", R"({"kind":"Loading"})"},
    };
    const char* expected[] = {
        R"({"clip_id":"c","clip_start":1.0,"collapse_group_id":null,"content_kind":null,)"
        R"("kind":"VideoClip","mirrored":null,"scene_id":"s","take_id":"t"})",
        R"({"kind":"Loading","message":null,"progress":null})",
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto out =
            type(cases[i].first).ops->rewrite(cases[i].second, ReadPath::Value, WriteStyle::Sorted);
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(*out, expected[i]);
    }
}

}  // namespace
}  // namespace velmora::store
