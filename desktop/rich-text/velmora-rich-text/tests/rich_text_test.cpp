// The scene script's model: JSON forms on every path, exact read results, round trips, names,
// debug texts and equality.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "velmora/json/value.hpp"
#include "velmora/rich_text/model/rich_text.hpp"
#include "velmora/rich_text/model/types.hpp"

namespace velmora::rich_text {
namespace {

using model::ReadPath;
using model::WriteStyle;

constexpr ReadPath kPaths[] = {ReadPath::Text, ReadPath::Value, ReadPath::Buffered};

const model::TypeInfo& type(const std::string& name) {
    const model::TypeInfo* t = model::find_type(model_types(), name);
    if (!t) ADD_FAILURE() << "no type " << name;
    return *t;
}

TEST(RichTextJson, GoldenTextsReadOnEveryPathAndWriteBackByteForByte) {
    for (const auto& row : testing::fixture_rows("golden.txt", ' ', 2)) {
        ASSERT_EQ(row.size(), 2u);
        const auto& t = type(row[0]);
        for (ReadPath path : kPaths) {
            auto back = t.ops->rewrite(row[1], path, WriteStyle::Declared);
            ASSERT_TRUE(back) << row[1] << ": " << back.error().message();
            EXPECT_EQ(*back, row[1]) << "path " << int(path);
        }
        auto sorted = t.ops->rewrite(row[1], ReadPath::Buffered, WriteStyle::Sorted);
        ASSERT_TRUE(sorted);
        EXPECT_EQ(*sorted, json::parse(row[1])->to_text());
    }
}

TEST(RichTextJson, ReadsGiveTheValueOrTheExactErrorText) {
    const auto rows = testing::fixture_rows("reads.tsv", '\t', 4);
    ASSERT_GT(rows.size(), 50u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 4u);
        const ReadPath path = row[1] == "text"    ? ReadPath::Text
                              : row[1] == "value" ? ReadPath::Value
                                                  : ReadPath::Buffered;
        auto result = type(row[0]).ops->read_debug(row[2], path);
        EXPECT_EQ(result ? *result : result.error().message(), row[3])
            << row[0] << " " << row[1] << " " << row[2];
    }
}

TEST(RichTextJson, GeneratedDocumentsSurviveEveryPathAndStyle) {
    EXPECT_EQ(model::check_round_trips(model_types(), 60), "");
}

TEST(RichTextNames, TagsAndFieldsInIndexOrder) {
    EXPECT_EQ(model::names_text(block_node_type_info),
              "BlockNode: union, tag `type`\n"
              "variants (6): paragraph [Paragraph], heading [Heading], bullet-list [BulletList], "
              "ordered-list [OrderedList], code-block [CodeBlock], quote [Quote]\n"
              "fields of Paragraph (ParagraphNode) (1): content\n"
              "fields of Heading (HeadingNode) (2): level, content\n"
              "fields of BulletList (BulletListNode) (1): content\n"
              "fields of OrderedList (OrderedListNode) (2): start, content\n"
              "fields of CodeBlock (CodeBlockNode) (1): content\n"
              "fields of Quote (QuoteNode) (1): content\n");
    EXPECT_EQ(model::names_text(inline_node_type_info),
              "InlineNode: union, tag `type`\nvariants (1): text [Text]\n"
              "fields of Text (TextNode) (5): text, bold, italic, code, strike\n");
    EXPECT_EQ(model::names_text(rich_text_type_info),
              "RichText: record\nfields (2): selection, content\n");
    EXPECT_EQ(find_block_node_tag("bullet-list"), 2u);
    EXPECT_EQ(find_block_node_tag("bullet_list"), 6u);
    EXPECT_EQ(find_block_node_tag("BulletList"), 6u);
    EXPECT_EQ(match_inline_node_tag("Text").error().message(),
              "unknown variant `Text`, expected `text`");
    EXPECT_EQ(match_text_node_field("strike"), 4u);
    EXPECT_EQ(match_selection_field("end"), 1u);
    EXPECT_EQ(match_heading_node_field("content"), 1u);
    EXPECT_EQ(match_list_item_node_field("type"), 1u);
}

TEST(RichTextDebug, BlocksPrintTheirVariantAroundTheNodeRecord) {
    RichText doc;
    doc.selection = Selection{2, 2};
    doc.content.push_back(BlockNode(HeadingNode{
        2, {InlineNode(TextNode{"Hi \"you\"", true, std::nullopt, std::nullopt, false})}}));
    doc.content.push_back(BlockNode(CodeBlockNode{{TextNode{}}}));
    EXPECT_EQ(debug_text(doc),
              "RichText { selection: Some(Selection { start: 2, end: 2 }), content: "
              "[Heading(HeadingNode { level: 2, content: [Text(TextNode { text: Some(\"Hi "
              "\\\"you\\\"\"), bold: Some(true), italic: None, code: None, strike: Some(false) "
              "})] }), CodeBlock(CodeBlockNode { content: [TextNode { text: None, bold: None, "
              "italic: None, code: None, strike: None }] })] }");
}

TEST(RichTextEquality, MarksKeepThreeStates) {
    TextNode absent;
    TextNode off;
    off.bold = false;
    EXPECT_NE(absent, off);
    TextNode empty;
    empty.text = "";
    EXPECT_NE(absent, empty);
    BlockNode a(QuoteNode{{BlockNode(ParagraphNode{})}});
    BlockNode b = a;
    EXPECT_EQ(a, b);
    b.as_quote().content.push_back(BlockNode(ParagraphNode{}));
    EXPECT_NE(a, b);
    EXPECT_NE(BlockNode(BulletListNode{}), BlockNode(QuoteNode{}));
}

}  // namespace
}  // namespace velmora::rich_text
