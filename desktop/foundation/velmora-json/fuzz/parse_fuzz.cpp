// Any byte sequence must give a value or an error: never a crash, a hang or an unbounded
// allocation. Drives the value parser, the buffered-content parser, the raw-value reader (which
// must accept exactly what the parser accepts, keeping text that parses to the same value) and
// the pull reader over a record with a union, a list and a map.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../tests/test_types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::json;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Value tree, content;
    Error e;
    const bool parsed = parse(text, tree, e);
    RawValue raw;
    if (read_text(text, raw, e) != parsed) __builtin_trap();
    if (parsed) {
        Value back;
        if (!parse(raw.text(), back, e) || !(back == tree)) __builtin_trap();
        std::string out = tree.to_text();
        Value again;
        if (!parse(out, again, e) || !(again == tree)) __builtin_trap();
        testing::Take take;
        (void)read_value(std::move(tree), Source::Tree, take, e);
    }
    if (parse_content(text, content, e)) {
        testing::Take take;
        (void)read_value(std::move(content), Source::Content, take, e);
    }
    testing::Take take;
    (void)read_text(text, take, e);
    testing::TimelinePosition pos;
    (void)read_text(text, pos, e);
    return 0;
}
