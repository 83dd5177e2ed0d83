#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/timeline_ops/ops.hpp"

namespace velmora::timeline_ops {
namespace {

using namespace test;

// Track 1: v1 | v2 | v3, track 2: a1, track 3: layout l, track 4: a2 (grouped with v3).
const std::vector<Seg> kScene = {
    Seg("v1", 0, 10000, 'v', 1, 5000, 30000),
    Seg("v2", 10000, 10000, 'v', 1, 3000),
    Seg("v3", 20000, 5000, 'v', 1, 0, std::nullopt, "g"),
    Seg("a1", 0, 10000, 'a', 2, 5000, 20000),
    Seg("l", 0, 10000, 'l', 3),
    Seg("a2", 0, 5000, 'a', 4, 0, std::nullopt, "g"),
};

TEST(ExtendRange, Table) {
    const struct {
        const char* name;
        std::vector<std::string_view> ids;
        Ticks start, end;
        bool left, shift;
        std::vector<Row> rows;
    } cases[] = {
        // a1 has 5000 ticks left in its media after its end: everything grows by that much.
        {"right edges",
         {},
         10000,
         30000,
         false,
         false,
         {{'U', "v1", 0, 15000, 5000}, {'U', "a1", 0, 15000, 5000}, {'U', "l", 0, 15000, 0}}},
        {"right edges pushing what follows",
         {},
         10000,
         30000,
         false,
         true,
         {{'U', "v1", 0, 15000, 5000},
          {'U', "a1", 0, 15000, 5000},
          {'U', "l", 0, 15000, 0},
          {'U', "v3", 25000, 5000, 0},
          {'U', "v2", 15000, 10000, 3000},
          {'U', "a2", 5000, 5000, 0}}},  // pulled by its group, though it starts earlier
        // The media cap of a right edge is the room left in the clip after the segment.
        {"media cap", {"v1"}, 10000, 40000, false, false, {{'U', "v1", 0, 25000, 5000}}},
        {"layouts have no cap", {"l"}, 10000, 30000, false, false, {{'U', "l", 0, 30000, 0}}},
        {"left edge capped by its clip start",
         {},
         2000,
         10000,
         true,
         false,
         {{'U', "v2", 7000, 13000, 0}}},
        {"left edge pushing what follows",
         {"v2"},
         2000,
         10000,
         true,
         true,
         {{'U', "v2", 10000, 13000, 0}, {'U', "v3", 23000, 5000, 0}, {'U', "a2", 3000, 5000, 0}}},
        {"selected but not touching", {"v2"}, 10000, 30000, false, true, {}},
        {"reversed range never shortens", {}, 10000, 5000, false, false, {}},
        {"no room at all", {"v2"}, 0, 10000, true, true, {}},  // v2 … clip_start 3000 is room
    };
    for (const auto& c : cases) {
        SceneFixture f(kScene);
        if (std::string_view(c.name) == "no room at all") {
            f.map.get("v2")->clip_start = 0;
        }
        EXPECT_EQ(rows(extend_range(c.ids, f.map, c.start, c.end, c.left, c.shift)), c.rows)
            << c.name;
    }
}

}  // namespace
}  // namespace velmora::timeline_ops
