// Scene names made by splitting: the number of the base continued past the names in use.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "velmora/store/scene_names.hpp"

namespace velmora::store {
namespace {

TEST(SceneNames, Table) {
    struct Row {
        std::optional<std::string> base;
        std::vector<std::string> names;
        std::string expected;
    };
    const std::optional<std::string> none;
    const std::vector<Row> rows = {
        {none, {}, "Scene 2"},
        {none, {"Scene 1", "Scene 4", "Intro"}, "Scene 5"},
        {"Scene 3", {"Scene 1", "Scene 2", "Scene 3"}, "Scene 4"},
        {"Intro", {"Intro"}, "Intro 2"},
        {"Intro", {"Intro", "Intro 2"}, "Intro 3"},
        {"Take5", {"Take5"}, "Take6"},
        {"  Part 07  ", {}, "Part 8"},
        {"Scene 3 (copy)", {}, "Scene 4"},
        {"Version 1.5", {"Version 1.5"}, "Version 1.6"},
        {none, {"Scenery 12"}, "Scene 13"},
        {none, {" Scene 9"}, "Scene 2"},
        {none, {"Scene -3", "Scene +9"}, "Scene 10"},
        {" ", {}, " 2"},
        {"Caf\u00e92", {}, "Caf\u00e93"},
        // Unicode numerals and white space, and numbers at the ends of the 32-bit range.
        {"Part \u0663", {}, "Part 2"},  // Arabic-Indic three: numeric, but no integer
        {"Chapter \u2163", {"Chapter 4"}, "Chapter 5"},  // Roman numeral four (Nl)
        {"\u3000Scene 5\u00a0", {}, "Scene 6"},          // ideographic and no-break spaces trimmed
        {"Scene 2147483647", {}, "Scene 2147483648"},
        {"Scene 2147483648", {}, "Scene 2"},  // does not fit: the start is 1
        {none, {"Scene 2147483647"}, "Scene 2147483648"},
        {none, {"Scene\u00a07"}, "Scene 8"},  // a no-break space separates words too
    };
    for (const Row& row : rows) {
        std::optional<std::string_view> base;
        if (row.base) base = *row.base;
        EXPECT_EQ(generate_scene_name(base, row.names), row.expected)
            << (row.base ? *row.base : "(none)");
    }
}

TEST(SceneNames, NumberOfAName) {
    EXPECT_EQ(scene_name_number(" Scene ", "Scene 07"), 7);
    EXPECT_EQ(scene_name_number("Scene", "Scene -2147483648"), std::numeric_limits<int>::min());
    EXPECT_EQ(scene_name_number("Scene", "Scene"), std::nullopt);
    EXPECT_EQ(scene_name_number("Scene", "Scene +"), std::nullopt);
    EXPECT_EQ(scene_name_number("Scene", "Scene 1e3"), std::nullopt);
    EXPECT_EQ(scene_name_number("Scene", "Scene 3 "), 3);
    EXPECT_EQ(scene_name_number("", ""), std::nullopt);
}

}  // namespace
}  // namespace velmora::store
