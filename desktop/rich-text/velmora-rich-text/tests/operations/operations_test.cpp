#include <gtest/gtest.h>

#include <string>

#include "velmora/rich_text/model/rich_text.hpp"
#include "velmora/rich_text/operations.hpp"

namespace velmora::rich_text {
namespace {

RichText doc(const std::string& json) {
    auto read = model::read_json<RichText>(json, model::ReadPath::Text);
    EXPECT_TRUE(read.ok()) << json;
    return read.ok() ? std::move(read).value() : RichText{};
}

// A short form of a document's blocks: P(..) H2(..) C(..) B(..) O3(..) Q(..) I(..); runs
// joined by '|', a bold run marked '*', an absent text '~'.
std::string runs_text(const std::vector<TextNode>& runs) {
    std::string out;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i > 0) out += '|';
        if (runs[i].bold.value_or(false)) out += '*';
        out += runs[i].text ? *runs[i].text : "~";
    }
    return out;
}
std::string runs_text(const std::vector<InlineNode>& runs) {
    std::vector<TextNode> plain;
    for (const auto& r : runs) plain.push_back(r.as_text());
    return runs_text(plain);
}
std::string blocks_text(const std::vector<BlockNode>& blocks);
std::string items_text(const std::vector<ListItemNode>& items) {
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : " ") + ("I(" + blocks_text(item.content) + ")");
    return out;
}
std::string blocks_text(const std::vector<BlockNode>& blocks) {
    std::string out;
    for (const auto& b : blocks) {
        if (!out.empty()) out += ' ';
        switch (b.kind()) {
            case BlockNode::Kind::Paragraph:
                out += "P(" + runs_text(b.as_paragraph().content) + ")";
                break;
            case BlockNode::Kind::Heading:
                out += "H" + std::to_string(b.as_heading().level) + "(" +
                       runs_text(b.as_heading().content) + ")";
                break;
            case BlockNode::Kind::CodeBlock:
                out += "C(" + runs_text(b.as_code_block().content) + ")";
                break;
            case BlockNode::Kind::BulletList:
                out += "B(" + items_text(b.as_bullet_list().content) + ")";
                break;
            case BlockNode::Kind::OrderedList:
                out += "O" + std::to_string(b.as_ordered_list().start) + "(" +
                       items_text(b.as_ordered_list().content) + ")";
                break;
            case BlockNode::Kind::Quote:
                out += "Q(" + blocks_text(b.as_quote().content) + ")";
                break;
        }
    }
    return out;
}

std::string para(const std::string& text) {
    return R"({"type":"paragraph","content":[{"type":"text","text":")" + text + R"("}]})";
}
std::string item(const std::string& text) {
    return R"({"content":[)" + para(text) + "]}";
}
std::string content(const std::string& blocks) {
    return R"({"selection":{"start":3,"end":4},"content":[)" + blocks + "]}";
}

const std::string kHello = content(para("Hello world"));
const std::string kList =
    content(R"({"type":"bullet-list","content":[)" + item("one") + "," + item("two") + "]}");

TEST(RichTextPositions, LengthsAndEndPositions) {
    const struct {
        std::string json;
        std::uint64_t size, end;
    } cases[] = {
        {content(""), 0, 0},
        {kHello, 13, 12},
        {kList, 16, 16},
        // é as one code point, e with a combining accent, an emoji; a run without text.
        {content(
             R"({"type":"heading","level":1,"content":[{"type":"text","text":"\u00e9e\u0301\ud83d\ude00"},{"type":"text"}]})"),
         6, 6},
        {content(R"({"type":"quote","content":[)" + para("ab") + "]}," + para("")), 8, 7},
    };
    for (const auto& c : cases) {
        const RichText d = doc(c.json);
        EXPECT_EQ(length(d), c.size) << c.json;
        EXPECT_EQ(end_position(d), c.end) << c.json;
    }
}

TEST(RichTextSplit, Table) {
    const std::string bold_plain = content(
        R"({"type":"paragraph","content":[{"type":"text","text":"ab","bold":true},{"type":"text","text":"cd"}]})");
    const std::string code = content(R"({"type":"code-block","content":[{"text":"a  b"}]})");
    const std::string quote =
        content(R"({"type":"quote","content":[)" + para("ab") + "," + para("cd") + "]}");
    const struct {
        std::string json;
        std::uint64_t position;
        const char* left;
        const char* right;
    } cases[] = {
        {kHello, 6, "P(Hello)", "P(world)"},
        {kHello, 13, "P(Hello world)", ""},
        {kHello, 1, "", "P(Hello world)"},
        {kHello, 0, "", "P(Hello world)"},  // the first block moves whole
        {content(para("ab") + "," + para("cd")), 4, "P(ab)", "P(cd)"},
        {content(para("ab") + "," + para("cd")), 5, "P(ab)", "P(cd)"},
        {kList, 11, "B(I(P(one)) I(P(t)))", "B(I(P(wo)))"},
        {kList, 1, "", "B(I(P(one)) I(P(two)))"},  // the first item moves whole
        {kList, 2, "", "B(I(P(one)) I(P(two)))"},  // and so does the first item's paragraph
        {content(R"({"type":"ordered-list","start":3,"content":[)" + item("one") + "," +
                 item("two") + "]}"),
         11, "O3(I(P(one)) I(P(t)))", "O3(I(P(wo)))"},
        {bold_plain, 2, "P(*a)", "P(*b|cd)"},
        {bold_plain, 3, "P(*ab)", "P(cd)"},
        {code, 3, "C(a)", "C(b)"},
        {content(
             R"({"type":"heading","level":4,"content":[{"type":"text","text":"x "},{"type":"text"}]})"),
         3, "H4(x)", ""},
        {quote, 1, "", "Q(P(ab) P(cd))"},
        {quote, 6, "Q(P(ab))", "Q(P(cd))"},
    };
    for (const auto& c : cases) {
        RichText d = doc(c.json);
        auto right = split_at(d, c.position);
        ASSERT_TRUE(right.ok()) << c.json << " @" << c.position;
        EXPECT_EQ(blocks_text(d.content), c.left) << c.json << " @" << c.position;
        EXPECT_EQ(blocks_text(right.value().content), c.right) << c.json << " @" << c.position;
        EXPECT_EQ(d.selection, std::nullopt);
        EXPECT_EQ(right.value().selection, (Selection{0, 0}));
    }
}

TEST(RichTextSplit, PastTheEndFailsAndChangesNothing) {
    RichText d = doc(kHello);
    const RichText before = d;
    auto right = split_at(d, 14);
    ASSERT_FALSE(right.ok());
    EXPECT_EQ(right.error().message(), "Failed to split rich text at position: 14");
    EXPECT_EQ(d, before);
    RichText empty = doc(content(""));
    EXPECT_FALSE(split_at(empty, 0).ok());
}

TEST(RichTextAppend, CaretAfterTheJoin) {
    RichText a = doc(content(para("ab")));
    const RichText b = doc(content(para("x")));
    append(a, b);
    EXPECT_EQ(blocks_text(a.content), "P(ab) P(x)");
    EXPECT_EQ(a.selection, (Selection{5, 5}));
    RichText c = doc(content(para("ab")));
    append(c, doc(content("")));
    EXPECT_EQ(blocks_text(c.content), "P(ab)");
    EXPECT_EQ(c.selection, (Selection{4, 4}));
}

TEST(RichTextNesting, ReadersRefuseDocumentsDeeperThanTheirLimit) {
    auto nested = [](int depth) {
        std::string json = para("xy");
        for (int i = 0; i < depth; ++i) json = R"({"type":"quote","content":[)" + json + "]}";
        return R"({"content":[)" + json + "]}";
    };
    for (auto path : {model::ReadPath::Text, model::ReadPath::Value, model::ReadPath::Buffered}) {
        auto deep = model::read_json<RichText>(nested(200), path);
        ASSERT_FALSE(deep.ok());
        EXPECT_NE(deep.error().message().find("recursion limit exceeded"), std::string::npos)
            << deep.error().message();
    }
    RichText fine = doc(nested(40));
    EXPECT_EQ(length(fine), 84u);
    auto right = split_at(fine, 42);  // between x and y, 41 levels down
    ASSERT_TRUE(right.ok());
    EXPECT_EQ(length(fine), 83u);  // both halves keep the whole nest
    EXPECT_EQ(length(right.value()), 83u);
}

}  // namespace
}  // namespace velmora::rich_text
