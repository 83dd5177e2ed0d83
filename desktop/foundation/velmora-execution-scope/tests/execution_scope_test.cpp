#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "velmora/execution_scope/environment.hpp"
#include "velmora/execution_scope/execution_scope.hpp"

using namespace velmora::execution_scope;

namespace {

struct ParseCase {
    std::string text;
    bool ok;
    ExecutionScope scope;
};

std::ostream& operator<<(std::ostream& os, const ParseCase& c) {
    return os << "[" << c.text << "]";
}

class ParseScope : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseScope, MatchesExactTextForms) {
    const ParseCase& c = GetParam();
    auto r = parse_execution_scope(c.text);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
        EXPECT_EQ(*r, c.scope);
        EXPECT_EQ(to_text(*r), c.text);
    } else {
        // The value follows the message exactly, surrounding spaces and all.
        EXPECT_EQ(r.error().message(), "Invalid execution scope: " + c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ParseScope,
                         testing::Values(ParseCase{"prod", true, ExecutionScope::Prod},
                                         ParseCase{"dev", true, ExecutionScope::Dev},
                                         ParseCase{"quorvex", true, ExecutionScope::Quorvex},
                                         ParseCase{"Dev", false, {}}, ParseCase{" dev", false, {}},
                                         ParseCase{"dev ", false, {}}, ParseCase{"", false, {}},
                                         ParseCase{"production", false, {}},
                                         ParseCase{std::string("dev\0x", 5), false, {}}));

TEST(ExecutionScope, NumbersFollowTheOrderOfTheValues) {
    EXPECT_EQ(static_cast<int>(ExecutionScope::Prod), 0);
    EXPECT_EQ(static_cast<int>(ExecutionScope::Dev), 1);
    EXPECT_EQ(static_cast<int>(ExecutionScope::Quorvex), 2);
}

TEST(ExecutionScope, UnsetOrNonUtf8EnvironmentMeansProduction) {
    EXPECT_EQ(*scope_from_environment_value(nullptr), ExecutionScope::Prod);
    EXPECT_EQ(*scope_from_environment_value("\xff"
                                            "dev"),
              ExecutionScope::Prod);
    EXPECT_EQ(*scope_from_environment_value("quorvex"), ExecutionScope::Quorvex);
    auto empty = scope_from_environment_value("");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message(), "Invalid execution scope: ");
}

TEST(ExecutionScope, ThirdScopeSharesTheProductionProtocol) {
    EXPECT_EQ(url_protocol(ExecutionScope::Prod), "velmora");
    EXPECT_EQ(url_protocol(ExecutionScope::Dev), "velmora-dev");
    EXPECT_EQ(url_protocol(ExecutionScope::Quorvex), "velmora");
}

TEST(ExecutionScope, ReadOnceForTheWholeProcess) {
    ::setenv(kEnvironmentVariable, "dev", 1);
    EXPECT_EQ(current_execution_scope(), ExecutionScope::Dev);
    ::setenv(kEnvironmentVariable, "quorvex", 1);
    EXPECT_EQ(current_execution_scope(), ExecutionScope::Dev);
    ::unsetenv(kEnvironmentVariable);
    EXPECT_EQ(*init_execution_scope(), ExecutionScope::Dev);
}

TEST(ExecutionScopeDeathTest, InvalidValueEndsTheProcessWith101) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    ::setenv(kEnvironmentVariable, " dev", 1);
    EXPECT_EXIT(current_execution_scope(), testing::ExitedWithCode(101),
                "^Invalid execution scope:  dev\n$");
    ::unsetenv(kEnvironmentVariable);
}

TEST(Utf8, ValidatesEncodings) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac", true},       // euro sign
        {"\xf0\x9f\x98\x80", true},   // U+1F600
        {"\xc3", false},              // truncated
        {"\xc0\xaf", false},          // overlong slash
        {"\xe0\x80\xaf", false},      // overlong slash, three bytes
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80", false},              // lone continuation
        {"\xe2\x28\xa1", false},      // bad continuation
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Environment, TextOnlyWhenSetAndUtf8) {
    ::setenv("VELMORA_TEST_ENV_TEXT", "value", 1);
    EXPECT_EQ(environment_text("VELMORA_TEST_ENV_TEXT"), "value");
    ::setenv("VELMORA_TEST_ENV_TEXT", "", 1);
    EXPECT_EQ(environment_text("VELMORA_TEST_ENV_TEXT"), "");
    ::setenv("VELMORA_TEST_ENV_TEXT", "bad\xfe", 1);
    EXPECT_EQ(environment_text("VELMORA_TEST_ENV_TEXT"), std::nullopt);
    ::unsetenv("VELMORA_TEST_ENV_TEXT");
    EXPECT_EQ(environment_text("VELMORA_TEST_ENV_TEXT"), std::nullopt);
}

}  // namespace
