#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/runtime.hpp"

using namespace velmora::runtime;

namespace {

// An executor run by hand that records how wakes reach it.
class ManualExecutor final : public Executor::Impl {
public:
    void post(Executor::Callback fn, void* arg) override { jobs.push_back({fn, arg}); }
    void post_wakes(const Executor::Wake* w, std::size_t count) override {
        wake_jobs.push_back(count);
        jobs.push_back({&run_batch, new std::vector<Executor::Wake>(w, w + count)});
    }
    void adopt(std::coroutine_handle<>) override {}
    void release(std::coroutine_handle<>) override {}

    void run_all() {
        Executor::Scope scope{Executor(this)};
        while (!jobs.empty()) {
            auto job = jobs.front();
            jobs.pop_front();
            job.fn(job.arg);
        }
    }

    std::deque<Executor::Wake> jobs;
    std::vector<std::size_t> wake_jobs;  // the size of each wake job posted

private:
    static void run_batch(void* p) {
        auto* wakes = static_cast<std::vector<Executor::Wake>*>(p);
        for (auto& w : *wakes) w.fn(w.arg);
        delete wakes;
    }
};

Task<std::vector<int>> collect(BroadcastReceiver<int> rx, std::vector<int>* order, int id) {
    std::vector<int> values;
    for (;;) {
        auto r = co_await rx.recv();
        if (auto* v = std::get_if<int>(&r)) {
            values.push_back(*v);
            order->push_back(id);
        } else {
            co_return values;
        }
    }
}

TEST(BroadcastWake, OneJobResumesEveryParkedReceiverInOrderAndNoneAlreadyScheduled) {
    ManualExecutor manual;
    Executor ex(&manual);
    auto [tx, first] = broadcast<int>(16);
    first.reset();
    std::vector<int> order;
    std::vector<JoinHandle<std::vector<int>>> receivers;
    for (int id = 0; id < 3; ++id)
        receivers.push_back(spawn(ex, collect(tx.subscribe(), &order, id)));
    manual.run_all();  // every receiver parks
    manual.wake_jobs.clear();

    ASSERT_TRUE(tx.send(1).ok());
    EXPECT_EQ(manual.wake_jobs, std::vector<std::size_t>{3});
    // Sent again before the job ran: every receiver is already scheduled, nothing is posted.
    ASSERT_TRUE(tx.send(2).ok());
    EXPECT_EQ(manual.wake_jobs, std::vector<std::size_t>{3});
    manual.run_all();
    // Resumed in the order they parked; each read both values before parking again.
    EXPECT_EQ(order, (std::vector<int>{0, 0, 1, 1, 2, 2}));

    manual.wake_jobs.clear();
    tx.reset();  // the end reaches them all the same way
    EXPECT_EQ(manual.wake_jobs, std::vector<std::size_t>{3});
    manual.run_all();
    for (auto& r : receivers) EXPECT_EQ(*r.blocking_join(), (std::vector<int>{1, 2}));
}

// Four receivers on a run time of four workers, two of them waiting in a select beside a
// channel that is poked now and then, with random pauses on every side; values are sent first
// from a thread outside the run time, then from a task on it. Each receiver must read every value
// once, in order, and then the end: a lost wake-up hangs, a doubled one repeats a value.
TEST(BroadcastWake, StressEveryReceiverReadsEveryValueOnce) {
    constexpr int kValues = 20000;
    constexpr int kReceivers = 4;
    Runtime rt({.worker_threads = 4});
    for (std::uint32_t round = 0; round < 3; ++round) {
        auto [tx, first] = broadcast<int>(kValues);
        first.reset();
        // Each select has a channel of its own, poked now and then.
        std::vector<Sender<int>> pokes;
        std::vector<JoinHandle<std::vector<int>>> receivers;
        for (int id = 0; id < kReceivers; ++id) {
            bool with_select = id >= 2;
            Receiver<int> poke_rx;
            if (with_select) {
                auto [poke_tx, rx] = channel<int>(kValues);
                pokes.push_back(std::move(poke_tx));
                poke_rx = std::move(rx);
            }
            receivers.push_back(rt.spawn([](BroadcastReceiver<int> rx, Receiver<int> pokes,
                                            bool with_select,
                                            std::uint32_t seed) -> Task<std::vector<int>> {
                std::minstd_rand random(seed);
                std::vector<int> seen;
                for (;;) {
                    if (random() % 32 == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40));
                    else if (random() % 32 == 0)
                        co_await yield_now();
                    BroadcastResult<int> r;
                    if (with_select) {
                        auto ev = co_await select(rx.on_recv(), pokes.on_recv());
                        if (ev.index() == 1) continue;  // the value, if any, stays queued
                        r = std::move(std::get<0>(ev));
                    } else {
                        r = co_await rx.recv();
                    }
                    if (auto* v = std::get_if<int>(&r)) {
                        seen.push_back(*v);
                    } else {
                        if (std::holds_alternative<Lagged>(r)) seen.push_back(-1);
                        co_return seen;
                    }
                }
            }(tx.subscribe(), std::move(poke_rx), with_select, round * 16 + std::uint32_t(id))));
        }
        auto pause = [](std::minstd_rand& random) {
            if (random() % 64 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 60));
        };
        std::minstd_rand random(round);
        for (int v = 0; v < kValues / 2; ++v) {
            ASSERT_TRUE(tx.send(v).ok());
            if (v % 7 == 0)
                for (auto& p : pokes) (void)p.try_send(v);
            pause(random);
        }
        auto second_half = rt.spawn([](BroadcastSender<int> tx, std::vector<Sender<int>> pokes,
                                       std::uint32_t seed) -> Task<void> {
            std::minstd_rand random(seed);
            for (int v = kValues / 2; v < kValues; ++v) {
                (void)tx.send(v);
                if (v % 7 == 0)
                    for (auto& p : pokes) (void)p.try_send(v);
                if (random() % 64 == 0) co_await yield_now();
            }
        }(std::move(tx), pokes, round));
        ASSERT_TRUE(second_half.blocking_join().ok());
        std::vector<int> expected(kValues);
        for (int v = 0; v < kValues; ++v) expected[v] = v;
        for (int id = 0; id < kReceivers; ++id) {
            auto seen = receivers[id].blocking_join();
            ASSERT_TRUE(seen.ok());
            EXPECT_EQ(*seen, expected) << "receiver " << id << " round " << round;
        }
    }
}

}  // namespace
