#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <sstream>

#include "velmora/time/time.hpp"

namespace vt = velmora::time;
using vt::Duration;
using vt::Time;

// GCC pairs the replaced operator new with free() below and warns; the pairing is correct.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts heap allocations so that the hot path can be shown to allocate nothing.
static std::atomic<long> g_allocations{0};
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kTwoTo63 = std::uint64_t{1} << 63;

enum class Op { Add, Subtract };

struct ShiftCase {
    const char* name;
    Op op;
    Time time;
    Duration duration;
    std::optional<std::int64_t> expected;  // nullopt: out of range
};

void PrintTo(const ShiftCase& c, std::ostream* os) {
    *os << c.name;
}

class ShiftTest : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftTest, ConvertsIntoTheTimescaleRoundingDown) {
    const ShiftCase& c = GetParam();
    auto r = c.op == Op::Add ? vt::add_duration_to_time(c.time, c.duration)
                             : vt::subtract_duration_from_time(c.time, c.duration);
    if (c.expected) {
        ASSERT_TRUE(r.ok()) << r.error().full_text();
        EXPECT_EQ(r->value, *c.expected);
        EXPECT_EQ(r->timescale, c.time.timescale);
    } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "out of range integral type conversion attempted");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShiftTest,
    ::testing::Values(
        ShiftCase{"one_and_a_half_seconds", Op::Add, {0, 48000}, {1, 500'000'000}, 72000},
        ShiftCase{"one_nanosecond_rounds_to_zero", Op::Add, {0, 48000}, {0, 1}, 0},
        ShiftCase{"just_under_a_second_rounds_down", Op::Add, {0, 30}, {0, 999'999'999}, 29},
        ShiftCase{"subtract_below_zero", Op::Subtract, {1000, 1000}, {2, 0}, -1000},
        ShiftCase{"largest_convertible",
                  Op::Add,
                  {0, 1'000'000'000},
                  Duration::from_nanos(kTwoTo63 - 1),
                  kMax},
        ShiftCase{"first_unconvertible",
                  Op::Add,
                  {0, 1'000'000'000},
                  Duration::from_nanos(kTwoTo63),
                  std::nullopt},
        ShiftCase{"huge_seconds",
                  Op::Add,
                  {0, 1},
                  {std::numeric_limits<std::uint64_t>::max(), 0},
                  std::nullopt},
        ShiftCase{"zero_with_timescale_zero", Op::Add, {7, 0}, {0, 0}, 7},
        ShiftCase{"zero_with_negative_timescale", Op::Subtract, {7, -1}, {0, 0}, 7},
        ShiftCase{"one_ns_with_negative_timescale", Op::Add, {7, -1}, {0, 1}, std::nullopt},
        ShiftCase{"one_s_with_negative_timescale", Op::Subtract, {7, -48000}, {1, 0}, std::nullopt},
        ShiftCase{"nonzero_with_timescale_zero", Op::Add, {7, 0}, {1000, 0}, 7},
        ShiftCase{"final_add_wraps", Op::Add, {kMax, 1000}, {0, 1'000'000}, kMin},
        ShiftCase{"final_subtract_wraps", Op::Subtract, {kMin, 1000}, {0, 1'000'000}, kMax},
        ShiftCase{"nanos_part_above_a_second", Op::Add, {0, 1000}, {1, 2'500'000'000u}, 3500}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimeDifference, SameTimescaleSubtractsValues) {
    auto r = vt::time_difference({100, 1000}, {40, 1000});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (Time{60, 1000}));
    auto negative = vt::time_difference({40, 1000}, {100, 1000});
    ASSERT_TRUE(negative.ok());
    EXPECT_EQ(negative->value, -60);
    auto wrapped = vt::time_difference({kMin, 1}, {1, 1});
    ASSERT_TRUE(wrapped.ok());
    EXPECT_EQ(wrapped->value, kMax);
}

TEST(TimeDifference, DifferentTimescalesFail) {
    auto r = vt::time_difference({100, 1000}, {40, 1001});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Timescales do not match");
}

TEST(TimeFromNanoseconds, FitsSigned64BitsOrFails) {
    using i128 = __int128;
    auto minus_one = vt::time_from_nanoseconds(-1);
    ASSERT_TRUE(minus_one.ok());
    EXPECT_EQ(*minus_one, (Time{-1, 1'000'000'000}));
    ASSERT_TRUE(vt::time_from_nanoseconds(i128{kMin}).ok());
    ASSERT_TRUE(vt::time_from_nanoseconds(i128{kMax}).ok());
    auto too_big = vt::time_from_nanoseconds(i128{kMax} + 1);
    ASSERT_FALSE(too_big.ok());
    EXPECT_EQ(too_big.error().message(), "out of range integral type conversion attempted");
    EXPECT_FALSE(vt::time_from_nanoseconds(i128{kMin} - 1).ok());
    // Device timestamps in 100 ns units, scaled in 128 bits before the check.
    auto device = vt::time_from_nanoseconds(i128{kMax / 10} * 100);
    EXPECT_FALSE(device.ok());
}

TEST(CurrentTime, IsMonotonicNanoseconds) {
    auto a = vt::current_time();
    auto b = vt::current_time();
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(a->timescale, 1'000'000'000);
    EXPECT_GE(b->value, a->value);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::int64_t now = std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
    EXPECT_LE(b->value, now);
}

TEST(TimeText, JsonAndDebugForms) {
    const Time t{72000, 48000};
    EXPECT_EQ(vt::to_json(t), R"({"value":72000,"timescale":48000})");
    EXPECT_EQ(vt::debug_string(t), "Time { value: 72000, timescale: 48000 }");
    std::ostringstream out;
    out << Time{-5, -1};
    EXPECT_EQ(out.str(), "Time { value: -5, timescale: -1 }");
}

TEST(TimeHotPath, SucceedingCallsDoNotAllocate) {
    const long before = g_allocations.load();
    std::int64_t sink = 0;
    for (int i = 0; i < 1000; ++i) {
        auto now = vt::current_time();
        auto later = vt::add_duration_to_time(*now, Duration::from_millis(i));
        auto earlier = vt::subtract_duration_from_time(*later, {0, 1});
        auto diff = vt::time_difference(*later, *earlier);
        auto from_ns = vt::time_from_nanoseconds(i);
        sink += diff->value + from_ns->value;
    }
    EXPECT_EQ(g_allocations.load(), before);
    EXPECT_GT(sink, 0);
}

}  // namespace
