#include <gtest/gtest.h>

#include "velmora/model/model/sample.hpp"

namespace velmora::model::sample {

// The writer that the `@debug` annotation of `Link.url` names: only the scheme is shown.
void write_debug_link(DebugOut& out, const std::string& value) {
    write_debug_text(out, value.substr(0, value.find(':')) + ":…");
}

namespace {

TEST(DebugHook, FieldDebugTextComesFromTheNamedWriter) {
    const Link link{"https://example.invalid/secret", "home"};
    EXPECT_EQ(debug_text(link), "Link { url: \"https:…\", label: \"home\" }");
    // The JSON form is untouched.
    auto json = link_ops.rewrite(R"({"url":"https://example.invalid/secret","label":"home"})",
                                 ReadPath::Value, WriteStyle::Declared);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, R"({"url":"https://example.invalid/secret","label":"home"})");
}

}  // namespace
}  // namespace velmora::model::sample
