// The scene script's model: JSON forms on every path, exact read results, round trips, names,
// debug texts and equality.

#include <gtest/gtest.h>

#include "velmora/model/fixture.hpp"
#include "velmora/rich_text/model/rich_text.hpp"
#include "velmora/rich_text/model/types.hpp"

namespace velmora::rich_text {
namespace {

TEST(RichTextJson, GoldenTextsReadOnEveryPathAndWriteBackByteForByte) {
    const auto rows = model::testing::fixture_rows(VELMORA_TEST_DIR, "golden.txt", ' ', 2);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(model::testing::check_golden_rows(model_types(), rows), "");
}

TEST(RichTextJson, ReadsGiveTheValueOrTheExactErrorText) {
    const auto rows = model::testing::fixture_rows(VELMORA_TEST_DIR, "reads.tsv", '\t', 4);
    ASSERT_GT(rows.size(), 50u);
    EXPECT_EQ(model::testing::check_read_rows(model_types(), rows), "");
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
