#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/timeline_ops/ops.hpp"

namespace velmora::timeline_ops {
namespace {

using namespace test;

// Track 1: a | b . c, track 2: m (grouped with a), track 3: layout l, track 4: zoom z.
const std::vector<Seg> kScene = {
    Seg("a", 0, 10000, 'v', 1, 1000, std::nullopt, "g"),
    Seg("b", 10000, 20000, 'v', 1),
    Seg("c", 40000, 10000, 'v', 1),
    Seg("m", 0, 30000, 'a', 2, 1000, std::nullopt, "g"),
    Seg("l", 5000, 40000, 'l', 3),
    Seg("z", 20000, 5000, 'z', 4),
};

TEST(CutRange, Table) {
    const struct {
        const char* name;
        std::vector<std::string_view> ids;
        Ticks start, end;
        bool collapse;
        std::vector<Row> rows;
    } cases[] = {
        {"split, trim and remove",
         {},
         15000,
         25000,
         false,
         {{'U', "b", 10000, 5000, 0},
          {'C', "+", 25000, 5000, 15000},
          {'U', "m", 0, 15000, 1000},
          {'C', "+", 25000, 5000, 26000},
          {'U', "l", 5000, 10000, 0},
          {'C', "+", 25000, 20000, 0},
          {'R', "z", 20000, 5000, 0}}},
        // Every track moves left by the range, the zoom's track through its gap as well; the
        // spanning layout only gets shorter.
        {"collapse",
         {},
         15000,
         25000,
         true,
         {{'U', "b", 10000, 5000, 0},
          {'C', "+", 15000, 5000, 15000},
          {'U', "m", 0, 15000, 1000},
          {'C', "+", 15000, 5000, 26000},
          {'U', "l", 5000, 30000, 0},
          {'R', "z", 20000, 5000, 0},
          {'U', "c", 30000, 10000, 0}}},
        {"collapse a selection moves its track only",
         {"b"},
         15000,
         25000,
         true,
         {{'U', "b", 10000, 5000, 0}, {'C', "+", 15000, 5000, 15000}, {'U', "c", 30000, 10000, 0}}},
        // "a" lies in the range on b's track but is not selected: neither cut nor a gap.
        {"unselected content is not a gap",
         {"b"},
         5000,
         15000,
         true,
         {{'U', "b", 10000, 15000, 5000}, {'U', "c", 35000, 10000, 0}}},
        // "a" goes; its group's "m" is cut at the head and shifted, and must not bring it back.
        {"removed group member stays removed",
         {},
         0,
         10000,
         true,
         {{'R', "a", 0, 10000, 1000},
          {'U', "m", 0, 20000, 11000},
          {'U', "l", 0, 35000, 5000},
          {'U', "c", 30000, 10000, 0},
          {'U', "b", 0, 20000, 0},
          {'U', "z", 10000, 5000, 0}}},
        {"negative start counts from 0", {"a"}, -5000, 5000, false, {{'U', "a", 5000, 5000, 6000}}},
        {"touching edges", {"a", "b"}, 10000, 10000, true, {}},
        {"reversed range", {}, 25000, 15000, true, {}},
        {"only unknown ids", {"x"}, 0, 50000, true, {}},
    };
    for (const auto& c : cases) {
        SceneFixture f(kScene);
        log::LogCapture logs;
        EXPECT_EQ(rows(cut_range(c.ids, f.map, c.start, c.end, c.collapse, f.stamps)), c.rows)
            << c.name;
        EXPECT_TRUE(logs.lines().empty()) << c.name;
    }
    SceneFixture empty({});
    EXPECT_TRUE(cut_range({}, empty.map, 0, 10, true, empty.stamps).empty());
}

}  // namespace
}  // namespace velmora::timeline_ops
