#include <gtest/gtest.h>
#include <unistd.h>

#include "velmora/shared_pool/buffer_ref.hpp"
#include "velmora/shared_pool/shared_memory.hpp"

namespace velmora::shared_pool {
namespace {

TEST(SharedBufferRef, DerivesPoolAndSectionNames) {
    auto ref = new_shared_buffer_ref("capture-prod", 600, 2, 7);
    ASSERT_TRUE(ref.ok());
    EXPECT_EQ(pool_name(*ref), "capture-prod_600_2");
    EXPECT_EQ(section_name("prod", pool_name(*ref)),
              "velmora-shared-pool-" + std::to_string(::geteuid()) + "-prod-capture-prod_600_2");
    EXPECT_EQ(section_scope_prefix("prod", "capture-prod"),
              "velmora-shared-pool-" + std::to_string(::geteuid()) + "-prod-capture-prod_");
}

struct ScopeCase {
    std::string scope;
    std::string error;  // empty: accepted
};

class SharedBufferRefScope : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(SharedBufferRefScope, FollowsTheScopeRule) {
    auto ref = new_shared_buffer_ref(GetParam().scope, 1, 0, 0);
    if (GetParam().error.empty()) {
        ASSERT_TRUE(ref.ok());
        EXPECT_EQ(pool_name(*ref), GetParam().scope + "_1_0");
    } else {
        ASSERT_FALSE(ref.ok());
        EXPECT_EQ(ref.error().message(), GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedBufferRefScope,
                         ::testing::Values(ScopeCase{"capture-dev", ""}, ScopeCase{"", ""},
                                           ScopeCase{"a_b", "Scope cannot contain '_'"},
                                           // ':' is looked for over the whole scope first.
                                           ScopeCase{"a_b:c", "Scope cannot contain ':'"}));

TEST(SharedBufferRef, ForeignReferencesAreChecked) {
    struct Case {
        SharedBufferRef ref;
        bool ok;
    };
    const Case cases[] = {
        {{"player-prod", 8294400, 3, 9}, true},
        {{"player-prod", 0, 0, 0}, true},  // size 0 is reported by the open itself
        {{"../etc", 4, 0, 0}, false},
        {{std::string("a\0b", 3), 4, 0, 0}, false},
        {{"a_b", 4, 0, 0}, false},
        {{"a:b", 4, 0, 0}, false},
        {{"player-prod", kMaxPayloadSize, 0, 0}, true},
        {{"player-prod", kMaxPayloadSize + 1, 0, 0}, false},
        {{"player-prod", UINT64_MAX, 0, 0}, false},
    };
    for (const auto& c : cases) {
        auto checked = validate_foreign_buffer_ref(c.ref);
        EXPECT_EQ(checked.ok(), c.ok) << c.ref.scope << " size " << c.ref.size;
        if (!checked.ok()) {
            EXPECT_EQ(checked.error().message(), "Invalid shared buffer reference");
        }
    }
}

}  // namespace
}  // namespace velmora::shared_pool
