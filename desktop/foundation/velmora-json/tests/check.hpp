#pragma once

#include <gtest/gtest.h>

#include <string>

#include "test_types.hpp"

namespace velmora::json::testing {

// Reads `text` as T from the given source: "ok" or the error text.
template <typename T>
std::string outcome(Source source, std::string_view text, T* result = nullptr,
                    Flavour flavour = Flavour::Json) {
    T out{};
    Error e;
    bool ok;
    if (source == Source::Text) {
        ok = read_text(text, out, e, flavour);
    } else {
        Value v;
        bool parsed = source == Source::Tree ? parse(text, v, e) : parse_content(text, v, e);
        if (!parsed) return "parse error: " + e.text();
        ok = read_value(std::move(v), source, out, e, flavour);
    }
    if (!ok) return e.text();
    if (result) *result = std::move(out);
    return "ok";
}

// One input with the outcome from text, from a value tree and from buffered content.
struct SourceCase {
    std::string_view input;
    std::string_view text;
    std::string_view tree;
    std::string_view content;  // empty: as the tree
};

template <typename T>
void check_sources(const SourceCase& c) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(outcome<T>(Source::Text, c.input), c.text);
    EXPECT_EQ(outcome<T>(Source::Tree, c.input), c.tree);
    EXPECT_EQ(outcome<T>(Source::Content, c.input), c.content.empty() ? c.tree : c.content);
}

}  // namespace velmora::json::testing
