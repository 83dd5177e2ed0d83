#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/watch.hpp"

using namespace velmora::runtime;

namespace {

TEST(Broadcast, RingIsTheNextPowerOfTwo) {
    struct Case {
        std::size_t requested, ring;
    };
    for (auto c : {Case{1, 1}, Case{10, 16}, Case{32, 32}, Case{33, 64}, Case{10000, 16384}}) {
        EXPECT_EQ(broadcast<int>(c.requested).sender.capacity(), c.ring) << c.requested;
    }
}

TEST(Broadcast, LaggingReceiverIsToldHowManyItLostAndResumesAtTheOldest) {
    auto [tx, first] = broadcast<int>(3);  // ring of 4
    first.reset();
    auto slow = tx.subscribe();
    auto fast = tx.subscribe();
    for (int i = 0; i < 10; ++i) {
        auto n = tx.send(i);
        ASSERT_TRUE(n.ok());
        EXPECT_EQ(*n, 2u);
        if (i < 9) {
            ASSERT_EQ(fast.try_recv(), BroadcastResult<int>(i));
        }
    }
    // 10 sent, 4 kept (6..9): the slow receiver lost 6.
    EXPECT_EQ(slow.blocking_recv(), BroadcastResult<int>(Lagged{6}));
    for (int i = 6; i < 10; ++i) EXPECT_EQ(slow.blocking_recv(), BroadcastResult<int>(i));
    EXPECT_EQ(slow.try_recv(), std::nullopt);
    EXPECT_EQ(fast.blocking_recv(), BroadcastResult<int>(9));
    // A copy continues from its original's position.
    ASSERT_TRUE(tx.send(10).ok());
    auto copy = slow;
    EXPECT_EQ(copy.blocking_recv(), BroadcastResult<int>(10));
    EXPECT_EQ(slow.blocking_recv(), BroadcastResult<int>(10));
}

TEST(Broadcast, ClosesAfterTheLastSenderOnceDrained) {
    auto [tx, rx] = broadcast<std::string>(4);
    auto tx2 = tx;
    ASSERT_TRUE(tx.send("a").ok());
    tx.reset();
    ASSERT_TRUE(tx2.send("b").ok());
    tx2.reset();
    EXPECT_EQ(rx.blocking_recv(), BroadcastResult<std::string>("a"));
    EXPECT_EQ(rx.blocking_recv(), BroadcastResult<std::string>("b"));
    EXPECT_EQ(rx.blocking_recv(), BroadcastResult<std::string>(Closed{}));
    EXPECT_EQ(rx.blocking_recv(), BroadcastResult<std::string>(Closed{}));
}

TEST(Broadcast, SendWithoutReceiversFailsAndLateSubscribersSeeOnlyNewValues) {
    auto [tx, rx] = broadcast<int>(8);
    rx.reset();
    EXPECT_EQ(tx.receiver_count(), 0u);
    auto r = tx.send(1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "channel closed");
    auto late = tx.subscribe();
    ASSERT_TRUE(tx.send(2).ok());
    EXPECT_EQ(late.blocking_recv(), BroadcastResult<int>(2));
}

TEST(Broadcast, EveryReceiverGetsEveryValueAcrossThreads) {
    Runtime rt({.worker_threads = 4});
    auto [tx, first] = broadcast<std::shared_ptr<const int>>(1024);
    std::vector<JoinHandle<long>> sums;
    for (int i = 0; i < 4; ++i) {
        sums.push_back(rt.spawn([](BroadcastReceiver<std::shared_ptr<const int>> rx) -> Task<long> {
            long sum = 0;
            for (;;) {
                auto r = co_await rx.recv();
                if (auto* v = std::get_if<0>(&r))
                    sum += **v;
                else if (std::holds_alternative<Closed>(r))
                    co_return sum;
                else
                    co_return -1;  // no lag expected: the ring holds everything
            }
        }(tx.subscribe())));
    }
    first.reset();
    for (int i = 1; i <= 1000; ++i) ASSERT_TRUE(tx.send(std::make_shared<const int>(i)).ok());
    tx.reset();
    for (auto& s : sums) EXPECT_EQ(*s.blocking_join(), 500500);
}

TEST(Watch, ReceiversSeeTheLatestValueAndTheSendersEnd) {
    Runtime rt({.worker_threads = 2});
    auto [tx, rx] = watch<int>(0);
    EXPECT_FALSE(rx.has_changed());
    auto seen = rt.spawn([](WatchReceiver<int> rx) -> Task<std::vector<int>> {
        std::vector<int> values;
        while ((co_await rx.changed()).ok()) values.push_back(rx.borrow_and_update());
        co_return values;
    }(rx));
    ASSERT_TRUE(tx.send(1).ok());
    ASSERT_TRUE(tx.send(2).ok());
    ASSERT_TRUE(tx.send(3).ok());
    EXPECT_TRUE(rx.has_changed());
    EXPECT_EQ(rx.borrow(), 3);
    tx.reset();
    auto values = *seen.blocking_join();
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 3);  // intermediate values may be skipped, never the last
}

TEST(Watch, SendWithoutReceiversFails) {
    auto [tx, rx] = watch<std::string>("a");
    rx = WatchReceiver<std::string>();
    auto r = tx.send("b");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "channel closed");
    EXPECT_EQ(tx.send_replace("c"), "a");
    EXPECT_EQ(tx.subscribe().borrow(), "c");
}

}  // namespace
