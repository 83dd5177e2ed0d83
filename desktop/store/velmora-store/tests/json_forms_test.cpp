// The JSON forms of the store unions and records: golden texts on every path, the exact
// results of reads (values and error texts), and round trips of generated values.

#include <gtest/gtest.h>

#include "velmora/model/fixture.hpp"
#include "velmora/model/model.hpp"
#include "velmora/store/model/types.hpp"

namespace velmora::store {
namespace {

using model::ReadPath;
using model::WriteStyle;

const model::TypeInfo& type(const std::string& name) {
    const model::TypeInfo* t = model::find_type(model_types(), name);
    if (!t) ADD_FAILURE() << "no type " << name;
    return *t;
}

TEST(JsonForms, GoldenTextsReadOnEveryPathAndWriteBackByteForByte) {
    const auto rows = model::testing::fixture_rows(VELMORA_TEST_DIR, "golden.txt", ' ', 2);
    ASSERT_GT(rows.size(), 80u);
    EXPECT_EQ(model::testing::check_golden_rows(model_types(), rows), "");
}

TEST(JsonForms, ReadsGiveTheValueOrTheExactErrorText) {
    const auto rows = model::testing::fixture_rows(VELMORA_TEST_DIR, "reads.tsv", '\t', 4);
    ASSERT_GT(rows.size(), 100u);
    EXPECT_EQ(model::testing::check_read_rows(model_types(), rows), "");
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
