#include "process/main/runtime/actors/deep_link/parse.hpp"

#include <gtest/gtest.h>

namespace velmora::deep_link_actor {
namespace {

TEST(ParseDeepLink, AccountAuthorizeLinksGiveTheirToken) {
    struct Case {
        const char* url;
        const char* token;
    };
    for (auto c : std::vector<Case>{
             {"velmora://account/authorize/abc", "abc"},
             {"velmora-dev://account/authorize/abc", "abc"},
             {"VELMORA://account/authorize/abc", "abc"},
             {"velmora://account/authorize/abc?x=1#frag", "abc"},
             {"velmora://account/authorize/abc/more/segments", "abc"},
             {"velmora://account/authorize/", ""},
             {"velmora://account/authorize/a%2Fb%20c", "a%2Fb%20c"},
             {"  velmora://account/authorize/t\n", "t"},
         }) {
        auto command = parse_deep_link(c.url);
        ASSERT_TRUE(command.ok()) << c.url << ": " << command.error().message();
        ASSERT_TRUE(command->kind.is_request_account_authorize()) << c.url;
        EXPECT_EQ(command->kind.as_request_account_authorize().token, c.token) << c.url;
        EXPECT_FALSE(command->scope);
        EXPECT_FALSE(command->transaction);
        EXPECT_FALSE(command->interaction);
        EXPECT_FALSE(command->source_window);
    }
}

TEST(ParseDeepLink, RejectedLinksSayWhyWithTheParsedUrl) {
    struct Case {
        const char* url;
        const char* error;
    };
    for (auto c : std::vector<Case>{
             {"velmora://Account/authorize/abc",
              "Invalid deep link URL: velmora://Account/authorize/abc"},
             {"VELMORA://other/authorize/abc",
              "Invalid deep link URL: velmora://other/authorize/abc"},
             {"https://account/authorize/abc",
              "Invalid deep link URL: https://account/authorize/abc"},
             {"velmora:account/authorize/abc",
              "Invalid deep link URL: velmora:account/authorize/abc"},
             {"velmora://account", "Invalid account deep link URL: velmora://account"},
             {"velmora://account/", "Invalid deep link URL: velmora://account/"},
             {"velmora://account/login/abc", "Invalid deep link URL: velmora://account/login/abc"},
             {"velmora://account/authorize",
              "Missing token in account authorize deep link: velmora://account/authorize"},
         }) {
        auto command = parse_deep_link(c.url);
        ASSERT_FALSE(command.ok()) << c.url;
        EXPECT_EQ(command.error().message(), c.error);
    }
    // Not a URL at all: the parser's own error.
    auto none = parse_deep_link("not a url");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message().find("Invalid"), std::string::npos);
}

}  // namespace
}  // namespace velmora::deep_link_actor
