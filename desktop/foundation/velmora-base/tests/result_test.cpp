#include <gtest/gtest.h>

#include "velmora/base/result.hpp"

namespace velmora {
namespace {

Result<int> parse_positive(int v) {
    if (v <= 0) return Err("value must be positive");
    return v;
}

Result<int> doubled(int v) {
    int x = TRY(parse_positive(v));
    return 2 * x;
}

Status checked(int v) {
    VELMORA_TRY_CTX(parse_positive(v), "Failed to check " + std::to_string(v));
    return ok();
}

TEST(Result, TryPassesValuesAndErrors) {
    EXPECT_EQ(*doubled(4), 8);
    auto r = doubled(-1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "value must be positive");
}

TEST(Result, ContextBuildsCauseChain) {
    auto s = checked(0);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "Failed to check 0");
    EXPECT_EQ(s.error().chain_text(), "Failed to check 0: value must be positive");
    EXPECT_EQ(s.error().full_text(), "Failed to check 0\n\nCaused by:\n    value must be positive");
    EXPECT_EQ(s.error().root_cause().message(), "value must be positive");
    EXPECT_TRUE(checked(3).ok());
}

TEST(Result, FullTextNumbersSeveralCauses) {
    Error e = Error("c").context("b").context("a");
    EXPECT_EQ(e.full_text(), "a\n\nCaused by:\n    0: b\n    1: c");
    Error deep("x11");
    for (int i = 10; i >= 0; --i) deep = std::move(deep).context("x" + std::to_string(i));
    EXPECT_NE(deep.full_text().find("\n    9: x10\n   10: x11"), std::string::npos);
}

TEST(Result, ErrnoBecomesCause) {
    Error e = Error::from_errno("Failed to open x", ENOENT);
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.cause()->message(), "No such file or directory (os error 2)");
}

TEST(Result, MoveOnlyValues) {
    Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
    ASSERT_TRUE(r.ok());
    auto p = std::move(r).value();
    EXPECT_EQ(*p, 5);
}

}  // namespace
}  // namespace velmora
