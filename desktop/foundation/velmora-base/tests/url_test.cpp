#include "velmora/base/url.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Url, SerialisesAsTheStandardDoes) {
    struct Case {
        const char* input;
        const char* href;
    };
    for (auto c : std::vector<Case>{
             {"  VELMORA://account/authorize/abc?x=1#f \n",
              "velmora://account/authorize/abc?x=1#f"},
             {"velmora://Account/authorize/a%2Fb", "velmora://Account/authorize/a%2Fb"},
             {"velmora-dev://account/authorize/", "velmora-dev://account/authorize/"},
             {"velmora://account", "velmora://account"},
             {"velmora://account/a/./b/../c", "velmora://account/a/c"},
             {"velmora://account/a/%2e%2E/b", "velmora://account/b"},
             {"velmora://account/a/..", "velmora://account/"},
             {"velmora://account/a b<c>\"{}", "velmora://account/a%20b%3Cc%3E%22%7B%7D"},
             {"velmora://account/\xc3\xa9?q=\xc3\xa9 '#x y`",
              "velmora://account/%C3%A9?q=%C3%A9%20'#x%20y%60"},
             {"velmora://ac\tco\nunt/x", "velmora://account/x"},
             {"velmora:account/authorize/x", "velmora:account/authorize/x"},
             {"velmora:/account/x", "velmora:/account/x"},
             {"velmora://u:p@host:8080/x", "velmora://u:p@host:8080/x"},
             {"HTTPS://EXAMPLE.com:443/a/../b?c='d'", "https://example.com/b?c=%27d%27"},
             {"http://h:80", "http://h/"},
             {"http:\\\\h\\a\\b", "http://h/a/b"},
             {"mailto:a@b", "mailto:a@b"},
             // File URLs: the host stands between exactly two slashes and the next one.
             {"file:///a/..//x", "file:////x"},
             {"file:////x/", "file:////x/"},
             {"file:///://account/./u", "file:///://account/u"},
             {"file://LocalHost/a", "file:///a"},
             {"file://h/a", "file://h/a"},
             {"file:a/b", "file:///a/b"},
             {"file:", "file:///"},
             {"file://c:/x", "file:///c:/x"},
         }) {
        auto url = parse_url(c.input);
        ASSERT_TRUE(url.ok()) << c.input << ": " << url.error().message();
        EXPECT_EQ(url->serialize(), c.href) << c.input;
        // What is written reads back to itself.
        auto again = parse_url(url->serialize());
        ASSERT_TRUE(again.ok()) << c.href;
        EXPECT_EQ(again->serialize(), c.href);
    }
}

TEST(Url, PartsAndFailures) {
    auto url = parse_url("velmora://account/authorize/tok/extra?x#y");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->scheme, "velmora");
    EXPECT_EQ(url->host, "account");
    EXPECT_EQ(url->path, (std::vector<std::string>{"authorize", "tok", "extra"}));
    EXPECT_EQ(url->query, "x");
    EXPECT_EQ(url->fragment, "y");
    EXPECT_FALSE(parse_url("velmora:x")->host);
    EXPECT_EQ(parse_url("velmora://account")->path_text(), "");

    for (const char* bad : {"", "   ", "account/authorize/x", "1abc://x", "velmora://a b/x",
                            "velmora://a:99999/x", "velmora://a:1x/x", "http://", "http://a<b/",
                            "velmora://[zz]/", "file://h:1/x", "file://u@h/x"}) {
        EXPECT_FALSE(parse_url(bad).ok()) << bad;
    }
}

}  // namespace
}  // namespace velmora
