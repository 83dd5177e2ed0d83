#pragma once

// A large, deterministic state tree for round-trip tests and benchmarks: one project with
// hundreds of scenes, thousands of timeline segments and a long transcript, beside a populated
// application node. Every kind of value the tree can hold appears somewhere in it.

#include <cstddef>
#include <string>

#include "velmora/store/model/root.hpp"

namespace velmora::store::testing {

struct LargeProjectShape {
    std::size_t scenes = 300;
    std::size_t takes_per_scene = 2;
    std::size_t clips_per_take = 3;
    std::size_t segments_per_scene = 12;
    std::size_t transcript_tokens = 40000;  // spread over the media of the first scenes
};

Project make_large_project(const LargeProjectShape& shape = {});
// The initial store with the large project open and a populated application node.
Store make_large_store(const LargeProjectShape& shape = {});
// A script of one paragraph holding `text`: the body of the script updates the benchmarks send.
rich_text::RichText one_line_script(std::string text);

}  // namespace velmora::store::testing
