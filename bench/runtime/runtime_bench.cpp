#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/runtime.hpp"

// Messages per second through the run time's queues, beside a plain mutex-and-condition-variable
// queue moving the same messages between two (or five) threads in the same run.

namespace {

using namespace velmora::runtime;

constexpr std::size_t kCapacity = 1024;
constexpr int kMessages = 100000;
constexpr int kReceivers = 4;

// The baseline: a bounded queue guarded by one mutex, with a condition variable per side.
class PlainQueue {
public:
    explicit PlainQueue(std::size_t capacity) : capacity_(capacity) {}
    void push(long v) {
        std::unique_lock lock(mu_);
        not_full_.wait(lock, [&] { return q_.size() < capacity_; });
        q_.push_back(v);
        not_empty_.notify_one();
    }
    long pop() {
        std::unique_lock lock(mu_);
        not_empty_.wait(lock, [&] { return !q_.empty(); });
        long v = q_.front();
        q_.pop_front();
        not_full_.notify_one();
        return v;
    }

private:
    std::mutex mu_;
    std::condition_variable not_full_, not_empty_;
    std::deque<long> q_;
    std::size_t capacity_;
};

void channel_baseline(benchmark::State& state) {
    for (auto _ : state) {
        PlainQueue q(kCapacity);
        long sum = 0;
        std::thread consumer([&] {
            for (int i = 0; i < kMessages; ++i) sum += q.pop();
        });
        for (int i = 0; i < kMessages; ++i) q.push(i);
        consumer.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(channel_baseline)->Name("channel/baseline_mutex_cv")->UseRealTime();

Task<void> produce(Sender<long> tx) {
    for (int i = 0; i < kMessages; ++i) (void)co_await tx.send(i);
}
Task<long> consume(Receiver<long> rx) {
    long sum = 0;
    while (auto v = co_await rx.recv()) sum += *v;
    co_return sum;
}

void channel_velmora(benchmark::State& state) {
    Runtime rt({.worker_threads = 2});
    for (auto _ : state) {
        auto [tx, rx] = channel<long>(kCapacity);
        auto sum = rt.spawn(consume(std::move(rx)));
        rt.spawn(produce(std::move(tx)));
        benchmark::DoNotOptimize(*sum.blocking_join());
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(channel_velmora)->Name("channel/velmora")->UseRealTime();

// Four receivers each get every message: the baseline hands each message to four plain queues.
// A broadcast never waits for slow receivers, so both sides get room for the whole run: what is
// measured is the cost of handing out and taking messages, not back-pressure.
constexpr std::size_t kRoom = kMessages;

void broadcast_baseline(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::unique_ptr<PlainQueue>> queues;
        for (int r = 0; r < kReceivers; ++r) queues.push_back(std::make_unique<PlainQueue>(kRoom));
        std::vector<long> sums(kReceivers);
        std::vector<std::thread> consumers;
        for (int r = 0; r < kReceivers; ++r) {
            consumers.emplace_back([&, r] {
                for (int i = 0; i < kMessages; ++i) sums[r] += queues[r]->pop();
            });
        }
        for (int i = 0; i < kMessages; ++i) {
            for (auto& q : queues) q->push(i);
        }
        for (auto& t : consumers) t.join();
        benchmark::DoNotOptimize(sums.data());
    }
    state.SetItemsProcessed(state.iterations() * kMessages * kReceivers);
}
BENCHMARK(broadcast_baseline)->Name("broadcast4/baseline_mutex_cv")->UseRealTime();

Task<long> consume_broadcast(BroadcastReceiver<long> rx) {
    long sum = 0;
    for (;;) {
        auto r = co_await rx.recv();
        if (auto* v = std::get_if<long>(&r)) {
            sum += *v;
        } else if (std::holds_alternative<Closed>(r)) {
            co_return sum;
        } else {
            co_return -1;
        }
    }
}

Task<void> produce_broadcast(BroadcastSender<long> tx) {
    for (int i = 0; i < kMessages; ++i) (void)tx.send(i);
    co_return;
}

void broadcast_velmora(benchmark::State& state) {
    Runtime rt({.worker_threads = kReceivers + 1});
    for (auto _ : state) {
        auto [tx, first] = broadcast<long>(kRoom);
        std::vector<JoinHandle<long>> sums;
        for (int r = 0; r < kReceivers; ++r)
            sums.push_back(rt.spawn(consume_broadcast(tx.subscribe())));
        first.reset();
        rt.spawn(produce_broadcast(std::move(tx)));
        for (auto& s : sums) {
            if (*s.blocking_join() < 0) state.SkipWithError("a receiver lagged");
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages * kReceivers);
}
BENCHMARK(broadcast_velmora)->Name("broadcast4/velmora")->UseRealTime();

}  // namespace
