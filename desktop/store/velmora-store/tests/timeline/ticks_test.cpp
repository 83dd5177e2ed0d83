#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/store/ticks.hpp"

namespace velmora::store {
namespace {

constexpr Ticks kMax = std::numeric_limits<Ticks>::max();
constexpr Ticks kMin = std::numeric_limits<Ticks>::min();

TEST(Ticks, RoundToTenThousandths) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        Ticks ticks;
    } cases[] = {
        {0.0, 0},
        {1.2345, 12345},
        {0.00005, 1},
        {-0.00005, -1},
        {0.00004, 0},
        {2.5, 25000},
        {-2.50004, -25000},
        {nan, 0},
        {inf, kMax},
        {-inf, kMin},
        {1e15, kMax},
        {-1e15, kMin},
        {9.2e14, 9200000000000000000},
        {1.9999999999999998, 20000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(round_to_ten_thousandths(c.seconds), c.ticks) << c.seconds;
}

TEST(Ticks, DurationAndSaturatingArithmetic) {
    EXPECT_EQ(duration_to_ten_thousandths(0, 50000000), 500);
    EXPECT_EQ(duration_to_ten_thousandths(3, 999950000), 40000);
    EXPECT_EQ(duration_to_ten_thousandths(std::numeric_limits<std::uint64_t>::max(), 0), kMax);

    EXPECT_EQ(add_ticks(kMax, 1), kMax);
    EXPECT_EQ(add_ticks(kMin, -1), kMin);
    EXPECT_EQ(add_ticks(5, -7), -2);
    EXPECT_EQ(sub_ticks(kMin, 1), kMin);
    EXPECT_EQ(sub_ticks(0, kMin), kMax);
    EXPECT_EQ(sub_ticks(kMax, -1), kMax);
    EXPECT_EQ(sub_ticks(3, 5), -2);
}

TEST(Ticks, DebugText) {
    EXPECT_EQ(tick_debug_text(12345), "12345 (1.2345s)");
    EXPECT_EQ(tick_debug_text(0), "0 (0.0s)");
    EXPECT_EQ(tick_debug_text(-20000), "-20000 (-2.0s)");
    EXPECT_EQ(tick_debug_text(3), "3 (0.0003s)");
}

}  // namespace
}  // namespace velmora::store
