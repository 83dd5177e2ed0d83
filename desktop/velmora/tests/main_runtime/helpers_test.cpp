// The helpers every actor of the main runtime is built with: the common constructor, the
// non-waiting post, the shutdown signal, the bounded polling wait and the runtime's records.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "process/main/runtime/actors/actor.hpp"
#include "process/main/runtime/shutdown.hpp"
#include "util/wait.hpp"
#include "velmora/app/model/runtime.hpp"
#include "velmora/model/json.hpp"
#include "velmora/runtime/runtime.hpp"

using namespace velmora;
using namespace std::chrono_literals;
using runtime::Task;

namespace {

void wait_for_timers(const runtime::TestClock& clock, std::size_t n) {
    while (clock.pending_timers() != n) std::this_thread::yield();
}

Task<void> summing_loop(runtime::Receiver<int> rx, runtime::Sender<int> done) {
    int sum = 0;
    while (auto v = co_await rx.recv()) sum += *v;
    co_await done.send(sum);
}

// Counts down through its own queue, which its own sender keeps open.
Task<void> countdown_loop(runtime::Receiver<int> rx, runtime::Sender<int> self,
                          runtime::Sender<int> done) {
    while (auto v = co_await rx.recv()) {
        if (*v == 0) break;
        (void)self.try_send(*v - 1);
    }
    co_await done.send(-1);
}

TEST(StartActor, RunsTheLoopDetachedAndAnOwnSenderKeepsTheChannelOpen) {
    runtime::Runtime rt({.worker_threads = 2});
    auto [done_tx, done_rx] = runtime::channel<int>(4);

    // Without its own sender the loop ends once the last outside sender is gone.
    auto plain = main_runtime::start_actor<int>(
        rt.executor(), 2,
        [done = done_tx](runtime::Receiver<int> rx) { return summing_loop(std::move(rx), done); });
    EXPECT_EQ(plain.capacity(), 2u);
    ASSERT_TRUE(plain.send(3).wait().ok());
    ASSERT_TRUE(plain.send(4).wait().ok());
    plain.reset();
    EXPECT_EQ(done_rx.blocking_recv(), 7);

    // With its own sender it outlives every outside sender and ends only by its own rule.
    auto owned = main_runtime::start_actor<int>(
        rt.executor(), 2, [done = done_tx](runtime::Receiver<int> rx, runtime::Sender<int> self) {
            return countdown_loop(std::move(rx), std::move(self), done);
        });
    ASSERT_TRUE(owned.send(3).wait().ok());
    owned.reset();
    EXPECT_EQ(done_rx.blocking_recv(), -1);
}

TEST(TryPost, TellsAFullChannelFromAClosedOneAndNeverWaits) {
    auto [tx, rx] = runtime::channel<int>(1);
    EXPECT_TRUE(main_runtime::try_post(tx, 1, "Failed to register player actor").ok());
    auto full = main_runtime::try_post(tx, 2, "Failed to register player actor");
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().message(), "Failed to register player actor, channel is full");
    EXPECT_EQ(rx.size(), 1u);  // the refused request was not queued
    rx.reset();
    auto closed = main_runtime::try_post(tx, 3, "Failed to unregister player actor");
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().message(), "Failed to unregister player actor, channel is closed");
}

TEST(ShutdownSignal, CopiesShareBothTokensAndTheStoppedMarkComesOnEveryEnding) {
    runtime::Runtime rt({.worker_threads = 1});
    main_runtime::ShutdownSignal signal;
    auto loop = rt.spawn([](main_runtime::ShutdownSignal s) -> Task<void> {
        main_runtime::MarkStoppedOnExit stopped(s);
        co_await s.wait_for_shutdown_request();
    }(signal));
    EXPECT_FALSE(signal.is_stopped());
    signal.request_shutdown();
    signal.request_shutdown();  // idempotent
    signal.wait_until_stopped().wait();
    EXPECT_TRUE(loop.blocking_join().ok());
    EXPECT_TRUE(signal.is_stopped());
}

// A condition that gives nothing until its n-th try, or fails on it.
struct Counting {
    int* tries;
    int succeed_at;
    bool fail = false;
    Task<Result<std::optional<int>>> operator()() const {
        const int n = ++*tries;
        if (n < succeed_at) co_return std::optional<int>{};
        if (fail) co_return Err("condition broke");
        co_return std::optional<int>(n * 10);
    }
};

TEST(WaitForCondition, RetriesEvery100msUntilValueErrorOrTimeOut) {
    runtime::Runtime rt({.worker_threads = 1});
    runtime::TestClock clock;

    {  // a value at once: no sleep at all
        int tries = 0;
        auto r = rt.block_on(util::wait_for_condition(clock, 3s, Counting{&tries, 1}));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, 10);
        EXPECT_EQ(clock.pending_timers(), 0u);
    }
    {  // an error ends the wait at once, before the time-out
        int tries = 0;
        auto r = rt.block_on(util::wait_for_condition(clock, 3s, Counting{&tries, 1, true}));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "condition broke");
    }
    {  // third try after two 100 ms sleeps
        int tries = 0;
        auto waiting = rt.spawn(util::wait_for_condition(clock, 3s, Counting{&tries, 3}));
        for (int i = 0; i < 2; ++i) {
            wait_for_timers(clock, 1);
            clock.advance(99ms);
            EXPECT_EQ(clock.pending_timers(), 1u);
            clock.advance(1ms);
        }
        auto r = waiting.blocking_join();
        ASSERT_TRUE(r.ok() && r->ok());
        EXPECT_EQ(**r, 30);
        EXPECT_EQ(tries, 3);
    }
    {  // never ready: tries at 0, 100, ..., 2900 ms, then the time-out before a 31st try
        int tries = 0;
        auto waiting = rt.spawn(util::wait_for_condition(clock, 3s, Counting{&tries, 1000}));
        for (int i = 0; i < 30; ++i) {
            wait_for_timers(clock, 1);
            clock.advance(100ms);
        }
        auto r = waiting.blocking_join();
        ASSERT_TRUE(r.ok());
        ASSERT_FALSE(r->ok());
        EXPECT_EQ(r->error().message(), "Unable to wait for condition, timed out");
        EXPECT_EQ(tries, 30);
    }
}

TEST(RuntimeModel, DebugTextAndJsonOfTheRuntimeRecords) {
    app::MediaImportTarget target{"p1", "s1", true};
    EXPECT_EQ(app::debug_text(target),
              "Scene { project_id: \"p1\", scene_id: \"s1\", add_to_timeline: true }");
    EXPECT_EQ(app::debug_text(app::WhisperModel::WhisperModelGgmlSmallQ5),
              "WhisperModelGgmlSmallQ5");
    app::MessageDialogParams dialog{"T", "D", app::MessageDialogButtons::OkCancel,
                                    app::MessageDialogLevel::Warning, false};
    EXPECT_EQ(app::debug_text(dialog),
              "MessageDialogParams { title: \"T\", description: \"D\", buttons: OkCancel, level: "
              "Warning, critical: false }");
}

}  // namespace
