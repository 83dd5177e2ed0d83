#pragma once

// A small XML writer: declaration, document type, start tags (with or without attributes), end
// tags and escaped text, written with two spaces of indentation per level. An element with
// text content stays on one line; an element with element content, or none at all, has its
// start and end tags on lines of their own; nothing is written self-closing. Lines end in a
// single line feed and nothing follows the last end tag.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/base/result.hpp"

namespace velmora::export_timeline {

// & < > ' " as their five entities; everything else unchanged.
std::string escape_xml(std::string_view text);

class XmlWriter {
public:
    using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

    // Writes into `out` (not owned); failures of the stream are "I/O error: <system text>".
    explicit XmlWriter(std::FILE* out) : out_(out) {}

    Status declaration(std::string_view version, std::string_view encoding);
    Status doctype(std::string_view name);
    Status start(std::string_view name, const Attributes& attributes = {});
    Status end(std::string_view name);
    Status text(std::string_view text);
    // Hands what is buffered to the stream and reports its state.
    Status flush();

private:
    Status put(std::string_view text);

    std::FILE* out_;
    int depth_ = 0;
    bool wrote_ = false;
    bool after_text_ = false;
};

}  // namespace velmora::export_timeline
