#include "velmora/base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velmora {
namespace {

TEST(Uuid, VersionAndVariantBitsAndForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string u = uuid_v4();
        ASSERT_EQ(u.size(), 36u);
        for (int dash : {8, 13, 18, 23}) EXPECT_EQ(u[dash], '-');
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
        for (char c : u) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, FromBytes) {
    unsigned char ff[16];
    for (auto& b : ff) b = 0xff;
    EXPECT_EQ(uuid_v4_from_bytes(ff), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    unsigned char zero[16] = {};
    EXPECT_EQ(uuid_v4_from_bytes(zero), "00000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace velmora
