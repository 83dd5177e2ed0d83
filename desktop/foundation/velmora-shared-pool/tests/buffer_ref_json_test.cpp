#include <gtest/gtest.h>

#include "velmora/model/json.hpp"
#include "velmora/shared_pool/buffer_ref.hpp"

namespace velmora::shared_pool {
namespace {

using model::ReadPath;
using model::WriteStyle;

TEST(SharedBufferRefJson, WrittenInDeclarationOrderAndSortedInPayloads) {
    const std::string text = R"({"scope":"capture-prod","size":600,"index":2,"version":7})";
    auto declared = shared_buffer_ref_ops.rewrite(text, ReadPath::Text, WriteStyle::Declared);
    ASSERT_TRUE(declared.ok());
    EXPECT_EQ(*declared, text);
    auto sorted = shared_buffer_ref_ops.rewrite(text, ReadPath::Text, WriteStyle::Sorted);
    ASSERT_TRUE(sorted.ok());
    EXPECT_EQ(*sorted, R"({"index":2,"scope":"capture-prod","size":600,"version":7})");
}

TEST(SharedBufferRefJson, ReadsBothFormsAndNamesWhatIsWrong) {
    struct Case {
        const char* text;
        const char* error;  // a part of the error text; null: reads; empty: fails
    };
    const Case cases[] = {
        {R"({"version":7,"index":2,"extra":[1],"size":600,"scope":"s"})", nullptr},
        {R"(["s",600,2,7])", nullptr},
        {R"({"scope":"s","size":4294967296,"index":0,"version":0})", nullptr},
        {R"({"scope":"s","size":600,"index":2})", "missing field `version`"},
        {R"(["s",600,2])", "struct SharedBufferRef with 4 elements"},
        {R"(["s",600,2,7,8])", ""},
        {R"({"scope":"s","size":1,"index":0,"version":4294967296})", "invalid value"},
        {R"({"scope":"s","size":-1,"index":0,"version":0})", "invalid value"},
        {R"("s_600_2")", "invalid type"},
    };
    for (const auto& c : cases) {
        for (ReadPath path : {ReadPath::Text, ReadPath::Value, ReadPath::Buffered}) {
            auto ref = model::read_json<SharedBufferRef>(c.text, path);
            if (c.error == nullptr) {
                EXPECT_TRUE(ref.ok()) << c.text << ": " << ref.error().message();
            } else {
                ASSERT_FALSE(ref.ok()) << c.text;
                EXPECT_NE(ref.error().message().find(c.error), std::string::npos)
                    << c.text << ": " << ref.error().message();
            }
        }
    }
    auto ref = model::read_json<SharedBufferRef>(R"(["player-dev",8,3,9])", ReadPath::Text);
    ASSERT_TRUE(ref.ok());
    EXPECT_EQ(*ref, (SharedBufferRef{"player-dev", 8, 3, 9}));
}

}  // namespace
}  // namespace velmora::shared_pool
