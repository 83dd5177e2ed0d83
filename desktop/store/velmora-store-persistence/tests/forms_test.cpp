// The stored forms: golden texts, read cases (values and exact error texts) and round trips of
// generated values.

#include <gtest/gtest.h>

#include "velmora/model/fixture.hpp"
#include "velmora/model/model.hpp"
#include "velmora/store_persistence/model/types.hpp"

namespace velmora::store_persistence {
namespace {

TEST(PersistedForms, GoldenTextsReadOnEveryPathAndWriteBackByteForByte) {
    const auto rows = model::testing::fixture_rows(VELMORA_TEST_DIR, "golden.txt", ' ', 2);
    ASSERT_GT(rows.size(), 30u);
    EXPECT_EQ(model::testing::check_golden_rows(model_types(), rows), "");
}

TEST(PersistedForms, ReadsGiveTheValueOrTheExactErrorText) {
    const auto rows = model::testing::fixture_rows(VELMORA_TEST_DIR, "reads.tsv", '\t', 4);
    ASSERT_GT(rows.size(), 60u);
    EXPECT_EQ(model::testing::check_read_rows(model_types(), rows), "");
}

TEST(PersistedForms, GeneratedValuesSurviveEveryPathAndStyle) {
    EXPECT_EQ(model::check_round_trips(model_types(), 40), "");
}

}  // namespace
}  // namespace velmora::store_persistence
