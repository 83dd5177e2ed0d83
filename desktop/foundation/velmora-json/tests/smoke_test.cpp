#include <gtest/gtest.h>

#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::json {
namespace {

TEST(JsonSmoke, ParsesAndWrites) {
    auto v = parse(R"({"b":1,"a":[true,null,-2,2.5,"x"]})");
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(v->to_text(), R"({"a":[true,null,-2,2.5,"x"],"b":1})");
}

}  // namespace
}  // namespace velmora::json
