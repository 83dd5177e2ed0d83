#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/time.hpp"

using namespace velmora::runtime;
using namespace std::chrono_literals;

namespace {

// Lets the test thread wait until a task has gone to sleep on the clock.
void wait_for_timers(const TestClock& clock, std::size_t n) {
    while (clock.pending_timers() != n) std::this_thread::yield();
}

TEST(Interval, FirstTickAtOnceThenOverdueTicksInABurstOnAnUnchangedGrid) {
    TestClock clock;
    const TimePoint t0 = clock.now();
    Interval iv(1s, clock);
    EXPECT_EQ(iv.tick().wait(), t0);
    clock.advance(2500ms);  // the owner was busy
    EXPECT_EQ(iv.tick().wait(), t0 + 1s);
    EXPECT_EQ(iv.tick().wait(), t0 + 2s);
    EXPECT_FALSE(iv.on_tick().poll());  // caught up: next due at t0 + 3s, now t0 + 2.5s

    Runtime rt({.worker_threads = 1});
    auto next = rt.spawn([](Interval& iv) -> Task<TimePoint> { co_return co_await iv.tick(); }(iv));
    wait_for_timers(clock, 1);
    clock.advance(499ms);
    EXPECT_EQ(clock.pending_timers(), 1u);
    clock.advance(1ms);
    EXPECT_EQ(*next.blocking_join(), t0 + 3s);
}

TEST(Interval, SharesASelectFairlyWithABusySource) {
    TestClock clock;
    Interval iv(1s, clock);
    clock.advance(10s);  // 11 ticks are due
    auto [tx, rx] = channel<int>(64);
    for (int i = 0; i < 11; ++i) ASSERT_EQ(tx.try_send(i), TrySend::Sent);
    int ticks = 0, messages = 0;
    for (int turn = 0; turn < 11; ++turn) {
        auto ev = select(iv.on_tick(), rx.on_recv()).wait();
        (ev.index() == 0 ? ticks : messages)++;
    }
    EXPECT_GT(ticks, 0);
    EXPECT_GT(messages, 0);
}

TEST(Sleep, WakesWhenTheTestClockPassesTheDeadline) {
    TestClock clock;
    Runtime rt({.worker_threads = 2});
    CancellationToken stop;
    auto sleeper = rt.spawn([](TestClock& clock, CancellationToken stop) -> Task<int> {
        co_await sleep(5s, clock);
        // A sleep that loses a select leaves no timer behind.
        auto ev = co_await select(stop.on_cancelled(), on_deadline(clock.now() + 1h, clock));
        co_return static_cast<int>(ev.index());
    }(clock, stop));
    wait_for_timers(clock, 1);
    clock.advance(4s);
    EXPECT_EQ(clock.pending_timers(), 1u);
    clock.advance(1s);
    wait_for_timers(clock, 1);  // now in the select
    stop.cancel();
    EXPECT_EQ(*sleeper.blocking_join(), 0);
    EXPECT_EQ(clock.pending_timers(), 0u);
}

TEST(Sleep, PlainThreadsSleepOnTheClockToo) {
    TestClock clock;
    std::thread sleeper([&clock] { sleep(1s, clock).wait(); });
    wait_for_timers(clock, 1);
    clock.advance(1s);
    sleeper.join();
    auto start = steady_clock().now();
    sleep(1ms).wait();
    EXPECT_GE(steady_clock().now(), start + 1ms);
}

TEST(Sleep, SteadyClockTimersFire) {
    Runtime rt({.worker_threads = 1});
    auto h = rt.spawn([]() -> Task<bool> {
        auto start = steady_clock().now();
        co_await sleep(2ms);
        co_return steady_clock().now() >= start + 2ms;
    }());
    EXPECT_TRUE(*h.blocking_join());
}

}  // namespace
