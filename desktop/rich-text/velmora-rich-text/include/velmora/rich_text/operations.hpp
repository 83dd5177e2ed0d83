#pragma once

// Positions in a scene script and the edits the scene commands make to scripts: splitting a
// script in two, appending one to another, the caret position at the end, and trimming the
// whitespace a split leaves at the cut.
//
// Every block and list item counts two positions (its opening and closing) around its content;
// a run counts its characters (Unicode scalar values). Documents enter only through the JSON
// readers, whose nesting limit bounds the recursion here.

#include <cstdint>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/rich_text/model/rich_text.hpp"

namespace velmora::rich_text {

std::uint64_t length(const TextNode& node);
std::uint64_t length(const InlineNode& node);
std::uint64_t length(const ParagraphNode& node);
std::uint64_t length(const HeadingNode& node);
std::uint64_t length(const CodeBlockNode& node);
std::uint64_t length(const ListItemNode& node);
std::uint64_t length(const BulletListNode& node);
std::uint64_t length(const OrderedListNode& node);
std::uint64_t length(const QuoteNode& node);
std::uint64_t length(const BlockNode& node);
// The size of a document: the sum of its blocks.
std::uint64_t length(const RichText& text);

// The caret position at the end: the size, less one when the last block is a paragraph.
std::uint64_t end_position(const RichText& text);

// Cuts the document at `position`: it keeps the part before (selection cleared, trailing
// whitespace trimmed), and the part from the position on comes back (caret at 0, leading
// whitespace trimmed). A split at position 0 moves the whole document into the second part.
// Fails when no block reaches the position, leaving the document unchanged.
Result<RichText> split_at(RichText& text, std::uint64_t position);

// Node splits at an offset counted from just inside the node: the node keeps the left part and
// the right part comes back. A split at the start of a first child moves that child whole into
// the right part.
TextNode split_at(TextNode& node, std::uint64_t offset);
ParagraphNode split_at(ParagraphNode& node, std::uint64_t offset);
HeadingNode split_at(HeadingNode& node, std::uint64_t offset);
CodeBlockNode split_at(CodeBlockNode& node, std::uint64_t offset);
BulletListNode split_at(BulletListNode& node, std::uint64_t offset);
OrderedListNode split_at(OrderedListNode& node, std::uint64_t offset);
ListItemNode split_at(ListItemNode& node, std::uint64_t offset);
QuoteNode split_at(QuoteNode& node, std::uint64_t offset);
BlockNode split_at(BlockNode& node, std::uint64_t offset);

// Adds copies of `other`'s blocks and puts the caret just inside the first of them.
void append(RichText& text, const RichText& other);

// Whitespace (and what it leaves empty) removed at the start or the end only.
void trim_start(std::vector<InlineNode>& runs);
void trim_end(std::vector<InlineNode>& runs);
void trim_start(std::vector<TextNode>& runs);
void trim_end(std::vector<TextNode>& runs);
void trim_start(std::vector<BlockNode>& blocks);
void trim_end(std::vector<BlockNode>& blocks);
void trim_start(BulletListNode& list);
void trim_end(BulletListNode& list);
void trim_start(OrderedListNode& list);
void trim_end(OrderedListNode& list);
void trim_start(ListItemNode& item);
void trim_end(ListItemNode& item);
void trim_start(QuoteNode& quote);
void trim_end(QuoteNode& quote);

}  // namespace velmora::rich_text
