#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/runtime.hpp"

using namespace velmora::runtime;

namespace {

TEST(Channel, TrySendTellsFullFromClosed) {
    auto [tx, rx] = channel<std::string>(2);
    EXPECT_EQ(tx.try_send(std::string("a")), TrySend::Sent);
    EXPECT_EQ(tx.try_send(std::string("b")), TrySend::Sent);
    std::string c = "c";
    EXPECT_EQ(tx.try_send(std::move(c)), TrySend::Full);
    EXPECT_EQ(c, "c");  // left with the caller
    EXPECT_EQ(to_string(TrySend::Full), "no available capacity");
    rx.reset();
    EXPECT_EQ(tx.try_send(std::move(c)), TrySend::Closed);
    EXPECT_EQ(to_string(TrySend::Closed), "channel closed");
    EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, ReceiveEndsOnlyAfterEverySenderIsGoneAndQueueDrained) {
    auto [tx, rx] = channel<int>(8);
    auto tx2 = tx;
    ASSERT_EQ(tx.try_send(1), TrySend::Sent);
    ASSERT_EQ(tx2.try_send(2), TrySend::Sent);
    ASSERT_EQ(tx2.try_send(3), TrySend::Sent);
    tx.reset();
    EXPECT_EQ(rx.try_recv(), 1);
    tx2.reset();
    EXPECT_EQ(rx.blocking_recv(), 2);
    EXPECT_EQ(rx.blocking_recv(), 3);
    EXPECT_EQ(rx.blocking_recv(), std::nullopt);
    EXPECT_EQ(rx.blocking_recv(), std::nullopt);
}

TEST(Channel, WaitingSendFailsWhenReceiverGoes) {
    Runtime rt({.worker_threads = 2});
    auto [tx, rx] = channel<int>(1);
    ASSERT_EQ(tx.try_send(1), TrySend::Sent);
    auto blocked = rt.spawn(
        [](Sender<int> tx) -> Task<velmora::Status> { co_return co_await tx.send(2); }(tx));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rx.reset();
    auto r = blocked.blocking_join();
    ASSERT_TRUE(r.ok());
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error().message(), "channel closed");
}

TEST(Channel, WaitingSendersAreServedInOrder) {
    Runtime rt({.worker_threads = 1, .current_thread = true});
    auto [tx, rx] = channel<int>(1);
    std::vector<int> got;
    rt.block_on([](Sender<int> tx, Receiver<int>& rx, std::vector<int>& got) -> Task<void> {
        (void)tx.try_send(0);
        std::vector<JoinHandle<velmora::Status>> sends;
        for (int i = 1; i <= 5; ++i) {
            sends.push_back(spawn([](Sender<int> tx, int v) -> Task<velmora::Status> {
                co_return co_await tx.send(v);
            }(tx, i)));
            co_await yield_now();  // each sender queues before the next starts
        }
        tx.reset();
        while (auto v = co_await rx.recv()) got.push_back(*v);
        for (auto& s : sends) EXPECT_TRUE((co_await s).ok());
    }(std::move(tx), rx, got));
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(Channel, ManyProducersAcrossThreadsLoseNothing) {
    Runtime rt({.worker_threads = 4});
    auto [tx, rx] = channel<int>(4);
    constexpr int kProducers = 4, kEach = 2000;
    for (int p = 0; p < kProducers; ++p) {
        rt.spawn([](Sender<int> tx, int base) -> Task<void> {
            for (int i = 0; i < kEach; ++i) EXPECT_TRUE((co_await tx.send(base + i)).ok());
        }(tx, p * kEach));
    }
    // A plain thread also sends, blocking.
    std::thread blocking([tx = tx]() {
        for (int i = 0; i < kEach; ++i) EXPECT_TRUE(tx.send(-1).wait().ok());
    });
    tx.reset();
    long sum = 0, n = 0;
    std::vector<int> last(kProducers, -1);
    while (auto v = rx.blocking_recv()) {
        ++n;
        if (*v < 0) continue;
        int p = *v / kEach;
        EXPECT_GT(*v, last[p]);  // per-sender order kept
        last[p] = *v;
        sum += *v;
    }
    blocking.join();
    EXPECT_EQ(n, kProducers * kEach + kEach);
    long total = static_cast<long>(kProducers * kEach) * (kProducers * kEach - 1) / 2;
    EXPECT_EQ(sum, total);
}

TEST(Oneshot, DeliversOrReportsClosed) {
    Runtime rt({.worker_threads = 2});
    {
        auto [tx, rx] = oneshot<std::string>();
        auto h = rt.spawn([](OneshotReceiver<std::string> rx) -> Task<std::string> {
            auto r = co_await rx;
            co_return r.ok() ? *r : r.error().message();
        }(std::move(rx)));
        EXPECT_TRUE(tx.send("reply").ok());
        EXPECT_EQ(*h.blocking_join(), "reply");
    }
    {
        auto [tx, rx] = oneshot<int>();
        tx.reset();
        auto r = rx.blocking_recv();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "channel closed");
    }
    {
        auto [tx, rx] = oneshot<int>();
        rx.reset();
        EXPECT_TRUE(tx.is_closed());
        auto r = tx.send(1);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "channel closed");
    }
}

}  // namespace
