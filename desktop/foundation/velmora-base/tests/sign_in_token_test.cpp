#include <gtest/gtest.h>

#include "velmora/base/sign_in_token.hpp"

using velmora::mask_sign_in_token;

TEST(SignInToken, MaskedWhereverItStands) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"velmora://account/authorize/s3cr3t", "velmora://account/authorize/<redacted>"},
        {"velmora-dev://account/authorize/s3cr3t?next=home#top",
         "velmora-dev://account/authorize/<redacted>?next=home#top"},
        {"velmora://account/authorize/s3cr3t#frag", "velmora://account/authorize/<redacted>#frag"},
        {"VELMORA://ACCOUNT/Authorize/s3cr3t/more", "VELMORA://ACCOUNT/Authorize/<redacted>/more"},
        {"velmora://account/authorize/a/authorize/b",
         "velmora://account/authorize/<redacted>/authorize/<redacted>"},
        {"velmora://account/authorize/", "velmora://account/authorize/<redacted>"},
        // Quoted inside an error text: the rest of the message stays readable.
        {R"(invalid type: string "velmora://account/authorize/tok", expected a map)",
         R"(invalid type: string "velmora://account/authorize/<redacted>", expected a map)"},
        {"Requesting open project: VELMORA://account/authorize/tok",
         "Requesting open project: VELMORA://account/authorize/<redacted>"},
        {"/home/me/My Project.vlprojbundle", "/home/me/My Project.vlprojbundle"},
        {"/authorize", "/authorize"},
        // A URL parser drops tabs and line breaks and resolves dot segments: the token it
        // reads is masked all the same.
        {"velmora://account/authorize/./s3cr3t",
         "velmora://account/authorize/<redacted>/<redacted>"},
        {"velmora://account/authorize/%2E/./s3cr3t",
         "velmora://account/authorize/<redacted>/<redacted>/<redacted>"},
        {"velmora://account/autho\trize/s3cr3t", "velmora://account/autho\trize/<redacted>"},
        {"velmora://account/authorize/\ts3\ncr3t/more",
         "velmora://account/authorize/<redacted>/more"},
        {"velmora://account/authorize/x/../s3cr3t/more",
         "velmora://account/authorize/<redacted>/<redacted>/<redacted>/more"},
        {"velmora://account/./authorize/../authorize/s3cr3t",
         "velmora://account/./authorize/<redacted>/authorize/<redacted>"},
        {"velmora://account/authorize/x/.%2E/s3cr3t",
         "velmora://account/authorize/<redacted>/<redacted>/<redacted>"},
        // A segment that a parser reads in the token's place but the masking cannot tell
        // apart (a quote inside a segment that dot segments resolve away, a token that is
        // the marker's own word): nothing after the first marker is kept.
        {"velmora://account/authorize/x'y/../s3cr3t", "velmora://account/authorize/<redacted>"},
        {"velmora://account/author\x01ize/../authorize/'x/../authorize/t",
         "velmora://account/author\x01ize/../authorize/<redacted>"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_sign_in_token(c.in), c.out) << c.in;
}
