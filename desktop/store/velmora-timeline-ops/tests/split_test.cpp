#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/timeline_ops/ops.hpp"

namespace velmora::timeline_ops {
namespace {

using namespace test;

TEST(Split, Table) {
    const std::vector<Seg> scene = {
        {"a", 0, 10000},
        {"b", 5000, 10000, 'a', 2, 2000},
        {"l", 10000, 10000, 'l', 3},
        {"z", 2000, 20000, 'z', 4},
    };
    const struct {
        const char* name;
        std::vector<std::string_view> ids;
        Ticks time;
        std::vector<Row> rows;
    } cases[] = {
        {"all kinds",
         {},
         10000,
         {{'U', "b", 5000, 5000, 2000},
          {'C', "+", 10000, 5000, 7000},
          {'U', "z", 2000, 8000, 0},
          {'C', "+", 10000, 12000, 0}}},
        {"edges are not split", {"a", "l"}, 10000, {}},
        {"listed twice, unknown ids ignored",
         {"b", "nope", "b"},
         7000,
         {{'U', "b", 5000, 2000, 2000}, {'C', "+", 7000, 8000, 4000}}},
        {"outside everything", {}, 30000, {}},
    };
    for (const auto& c : cases) {
        SceneFixture f(scene);
        const auto changes = split(c.ids, f.map, c.time, f.stamps);
        EXPECT_EQ(rows(changes), c.rows) << c.name;
        for (std::size_t i = 1; i < changes.size(); i += 2) {
            // The new part stands for the same store segment and track, under a fresh id.
            EXPECT_EQ(changes[i].segment.segment, changes[i - 1].segment.segment);
            EXPECT_EQ(changes[i].segment.track, changes[i - 1].segment.track);
            EXPECT_EQ(changes[i].segment.id.text().size(), 36u);
        }
    }
}

}  // namespace
}  // namespace velmora::timeline_ops
