#include "velmora/rich_text/operations.hpp"

#include <string>
#include <string_view>

#include "velmora/base/utf8.hpp"

namespace velmora::rich_text {

namespace {

TextNode& run_of(InlineNode& node) {
    return node.as_text();
}
TextNode& run_of(TextNode& node) {
    return node;
}

template <typename Children>
std::uint64_t sum_lengths(const Children& children) {
    std::uint64_t sum = 0;
    for (const auto& child : children) sum += length(child);
    return sum;
}

// Byte index after the first `count` characters of `text` (its size when it has fewer).
std::size_t byte_index(std::string_view text, std::uint64_t count) {
    std::size_t i = 0;
    for (; count > 0 && i < text.size(); --count) i += next_utf8_char(text.substr(i)).size;
    return i;
}

// The ends a trim removes: leading (or trailing) White_Space characters of a text.
void trim_text_start(std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Char c = next_utf8_char(std::string_view(text).substr(i));
        if (!is_white_space(c.code_point)) break;
        i += c.size;
    }
    text.erase(0, i);
}

void trim_text_end(std::string& text) {
    // Walk forward, remembering where the last non-white character ended.
    std::size_t keep = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Char c = next_utf8_char(std::string_view(text).substr(i));
        i += c.size;
        if (!is_white_space(c.code_point)) keep = i;
    }
    text.resize(keep);
}

template <typename Runs>
void trim_runs(Runs& runs, bool at_start) {
    while (!runs.empty()) {
        auto& run = run_of(at_start ? runs.front() : runs.back());
        if (run.text) {
            at_start ? trim_text_start(*run.text) : trim_text_end(*run.text);
            if (!run.text->empty()) return;
        }
        runs.erase(at_start ? runs.begin() : runs.end() - 1);
    }
}

bool has_content(const BlockNode& block) {
    switch (block.kind()) {
        case BlockNode::Kind::Paragraph:
            return !block.as_paragraph().content.empty();
        case BlockNode::Kind::Heading:
            return !block.as_heading().content.empty();
        case BlockNode::Kind::BulletList:
            return !block.as_bullet_list().content.empty();
        case BlockNode::Kind::OrderedList:
            return !block.as_ordered_list().content.empty();
        case BlockNode::Kind::CodeBlock:
            return !block.as_code_block().content.empty();
        case BlockNode::Kind::Quote:
            break;
    }
    return !block.as_quote().content.empty();
}

void trim_block(BlockNode& block, bool at_start) {
    switch (block.kind()) {
        case BlockNode::Kind::Paragraph:
            return trim_runs(block.as_paragraph().content, at_start);
        case BlockNode::Kind::Heading:
            return trim_runs(block.as_heading().content, at_start);
        case BlockNode::Kind::BulletList:
            return at_start ? trim_start(block.as_bullet_list()) : trim_end(block.as_bullet_list());
        case BlockNode::Kind::OrderedList:
            return at_start ? trim_start(block.as_ordered_list())
                            : trim_end(block.as_ordered_list());
        case BlockNode::Kind::CodeBlock:
            return trim_runs(block.as_code_block().content, at_start);
        case BlockNode::Kind::Quote:
            break;
    }
    at_start ? trim_start(block.as_quote().content) : trim_end(block.as_quote().content);
}

void trim_blocks(std::vector<BlockNode>& blocks, bool at_start) {
    while (!blocks.empty()) {
        BlockNode& block = at_start ? blocks.front() : blocks.back();
        trim_block(block, at_start);
        if (has_content(block)) return;
        blocks.erase(at_start ? blocks.begin() : blocks.end() - 1);
    }
}

void trim_items(std::vector<ListItemNode>& items, bool at_start) {
    while (!items.empty()) {
        ListItemNode& item = at_start ? items.front() : items.back();
        trim_blocks(item.content, at_start);
        if (!item.content.empty()) return;
        items.erase(at_start ? items.begin() : items.end() - 1);
    }
}

// Runs have no boundaries: the run ending at or after the offset is cut at offset − its start.
template <typename Runs>
Runs split_runs(Runs& runs, std::uint64_t offset) {
    std::uint64_t start = 0;
    for (std::size_t j = 0; j < runs.size(); ++j) {
        const std::uint64_t end = start + length(runs[j]);
        if (end < offset) {
            start = end;
            continue;
        }
        Runs right;
        right.reserve(runs.size() - j);
        right.push_back(split_at(run_of(runs[j]), offset - start));
        right.insert(right.end(), std::make_move_iterator(runs.begin() + j + 1),
                     std::make_move_iterator(runs.end()));
        runs.resize(j + 1);
        return right;
    }
    return {};
}

// Children with boundaries: the child ending at or after the offset is cut one position inside
// it; a first child starting right at the offset moves whole into the right part.
template <typename Child>
std::vector<Child> split_children(std::vector<Child>& children, std::uint64_t offset) {
    std::uint64_t start = 0;
    for (std::size_t j = 0; j < children.size(); ++j) {
        const std::uint64_t end = start + length(children[j]);
        if (end < offset) {
            start = end;
            continue;
        }
        // Only a first child can start right at the offset (a later one would have ended there).
        const bool whole = offset == start;
        const std::size_t first_moved = whole ? j : j + 1;
        std::vector<Child> right;
        right.reserve(children.size() - j);
        if (!whole) right.push_back(split_at(children[j], offset - start - 1));
        right.insert(right.end(), std::make_move_iterator(children.begin() + first_moved),
                     std::make_move_iterator(children.end()));
        children.resize(first_moved);
        return right;
    }
    return {};
}

template <typename List>
List split_list(List& list, std::uint64_t offset) {
    List right;
    // An ordered list's right part keeps its start number: nothing is renumbered.
    if constexpr (requires { list.start; }) right.start = list.start;
    right.content = split_children(list.content, offset);
    trim_end(list);
    trim_start(right);
    return right;
}

template <typename Node>
Node split_nested(Node& node, std::uint64_t offset) {
    Node right;
    right.content = split_children(node.content, offset);
    trim_end(node.content);
    trim_start(right.content);
    return right;
}

}  // namespace

std::uint64_t length(const TextNode& node) {
    if (!node.text) return 0;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < node.text->size(); ++count) {
        i += next_utf8_char(std::string_view(*node.text).substr(i)).size;
    }
    return count;
}

std::uint64_t length(const InlineNode& node) {
    return length(node.as_text());
}
std::uint64_t length(const ParagraphNode& node) {
    return 2 + sum_lengths(node.content);
}
std::uint64_t length(const HeadingNode& node) {
    return 2 + sum_lengths(node.content);
}
std::uint64_t length(const CodeBlockNode& node) {
    return 2 + sum_lengths(node.content);
}
std::uint64_t length(const ListItemNode& node) {
    return 2 + sum_lengths(node.content);
}
std::uint64_t length(const BulletListNode& node) {
    return 2 + sum_lengths(node.content);
}
std::uint64_t length(const OrderedListNode& node) {
    return 2 + sum_lengths(node.content);
}
std::uint64_t length(const QuoteNode& node) {
    return 2 + sum_lengths(node.content);
}

std::uint64_t length(const BlockNode& node) {
    switch (node.kind()) {
        case BlockNode::Kind::Paragraph:
            return length(node.as_paragraph());
        case BlockNode::Kind::Heading:
            return length(node.as_heading());
        case BlockNode::Kind::BulletList:
            return length(node.as_bullet_list());
        case BlockNode::Kind::OrderedList:
            return length(node.as_ordered_list());
        case BlockNode::Kind::CodeBlock:
            return length(node.as_code_block());
        case BlockNode::Kind::Quote:
            break;
    }
    return length(node.as_quote());
}

std::uint64_t length(const RichText& text) {
    return sum_lengths(text.content);
}

std::uint64_t end_position(const RichText& text) {
    const std::uint64_t size = length(text);
    if (!text.content.empty() && text.content.back().is_paragraph()) return size - 1;
    return size;
}

Result<RichText> split_at(RichText& text, std::uint64_t position) {
    std::uint64_t start = 0;
    std::size_t i = 0;
    for (; i < text.content.size(); ++i) {
        const std::uint64_t end = start + length(text.content[i]);
        if (end >= position) break;
        start = end;
    }
    if (i == text.content.size()) {
        return Err("Failed to split rich text at position: " + std::to_string(position));
    }
    RichText right;
    right.selection = Selection{0, 0};
    right.content = split_children(text.content, position);
    text.selection.reset();
    trim_end(text.content);
    trim_start(right.content);
    return right;
}

TextNode split_at(TextNode& node, std::uint64_t offset) {
    TextNode right = node;
    if (!node.text) return right;
    const std::size_t at = byte_index(*node.text, offset);
    right.text = node.text->substr(at);
    node.text->resize(at);
    return right;
}

ParagraphNode split_at(ParagraphNode& node, std::uint64_t offset) {
    return ParagraphNode{split_runs(node.content, offset)};
}

HeadingNode split_at(HeadingNode& node, std::uint64_t offset) {
    return HeadingNode{node.level, split_runs(node.content, offset)};
}

CodeBlockNode split_at(CodeBlockNode& node, std::uint64_t offset) {
    return CodeBlockNode{split_runs(node.content, offset)};
}

BulletListNode split_at(BulletListNode& node, std::uint64_t offset) {
    return split_list(node, offset);
}

OrderedListNode split_at(OrderedListNode& node, std::uint64_t offset) {
    return split_list(node, offset);
}

ListItemNode split_at(ListItemNode& node, std::uint64_t offset) {
    return split_nested(node, offset);
}

QuoteNode split_at(QuoteNode& node, std::uint64_t offset) {
    return split_nested(node, offset);
}

BlockNode split_at(BlockNode& node, std::uint64_t offset) {
    switch (node.kind()) {
        case BlockNode::Kind::Paragraph:
            return split_at(node.as_paragraph(), offset);
        case BlockNode::Kind::Heading:
            return split_at(node.as_heading(), offset);
        case BlockNode::Kind::BulletList:
            return split_at(node.as_bullet_list(), offset);
        case BlockNode::Kind::OrderedList:
            return split_at(node.as_ordered_list(), offset);
        case BlockNode::Kind::CodeBlock:
            return split_at(node.as_code_block(), offset);
        case BlockNode::Kind::Quote:
            break;
    }
    return split_at(node.as_quote(), offset);
}

void append(RichText& text, const RichText& other) {
    const std::uint64_t size = length(text);
    text.content.insert(text.content.end(), other.content.begin(), other.content.end());
    const std::uint64_t caret = other.content.empty() ? size : size + 1;
    text.selection = Selection{caret, caret};
}

void trim_start(std::vector<InlineNode>& runs) {
    trim_runs(runs, true);
}
void trim_end(std::vector<InlineNode>& runs) {
    trim_runs(runs, false);
}
void trim_start(std::vector<TextNode>& runs) {
    trim_runs(runs, true);
}
void trim_end(std::vector<TextNode>& runs) {
    trim_runs(runs, false);
}
void trim_start(std::vector<BlockNode>& blocks) {
    trim_blocks(blocks, true);
}
void trim_end(std::vector<BlockNode>& blocks) {
    trim_blocks(blocks, false);
}
void trim_start(BulletListNode& list) {
    trim_items(list.content, true);
}
void trim_end(BulletListNode& list) {
    trim_items(list.content, false);
}
void trim_start(OrderedListNode& list) {
    trim_items(list.content, true);
}
void trim_end(OrderedListNode& list) {
    trim_items(list.content, false);
}
void trim_start(ListItemNode& item) {
    trim_blocks(item.content, true);
}
void trim_end(ListItemNode& item) {
    trim_blocks(item.content, false);
}
void trim_start(QuoteNode& quote) {
    trim_blocks(quote.content, true);
}
void trim_end(QuoteNode& quote) {
    trim_blocks(quote.content, false);
}

}  // namespace velmora::rich_text
