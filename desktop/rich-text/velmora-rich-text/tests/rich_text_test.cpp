#include <gtest/gtest.h>

#include "velmora/rich_text/model/rich_text.hpp"

namespace velmora::rich_text {
namespace {

TEST(RichText, Placeholder) {
    EXPECT_EQ(debug_text(RichText{}), "RichText { selection: None, content: [] }");
}

}  // namespace
}  // namespace velmora::rich_text
