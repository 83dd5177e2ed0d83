#include <gtest/gtest.h>

#include <thread>

#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"

using namespace velmora::runtime;

namespace {

TEST(Cancellation, ChildrenFollowTheirParentOnly) {
    CancellationToken root;
    auto child = root.child_token();
    auto grandchild = child.child_token();
    auto other = root.child_token();
    grandchild.cancel();
    EXPECT_TRUE(grandchild.is_cancelled());
    EXPECT_FALSE(child.is_cancelled());
    EXPECT_FALSE(root.is_cancelled());

    Runtime rt({.worker_threads = 2});
    auto waiter = rt.spawn([](CancellationToken t) -> Task<int> {
        co_await t.cancelled();
        co_return 7;
    }(child));
    std::thread blocked([t = other] { t.wait(); });
    root.cancel();
    root.cancel();  // idempotent
    EXPECT_EQ(*waiter.blocking_join(), 7);
    blocked.join();
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_TRUE(other.is_cancelled());
    // A child made after the cancel starts cancelled.
    EXPECT_TRUE(root.child_token().is_cancelled());
}

TEST(Select, TakesExactlyOneReadyEventAndLeavesTheOthers) {
    auto [tx1, rx1] = channel<int>(8);
    auto [tx2, rx2] = channel<int>(8);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(tx1.try_send(i), TrySend::Sent);
        ASSERT_EQ(tx2.try_send(10 + i), TrySend::Sent);
    }
    CancellationToken token;
    std::vector<int> from1, from2;
    tx1.reset();
    tx2.reset();
    token.cancel();
    int cancelled_seen = 0;
    // Six messages, two closes and a token: the loop keeps choosing among what is ready and
    // every message is still taken in order.
    while (from1.size() + from2.size() < 6 || cancelled_seen == 0) {
        auto ev = select(token.on_cancelled(), rx1.on_recv(), rx2.on_recv()).wait();
        switch (ev.index()) {
            case 0:
                ++cancelled_seen;
                break;
            case 1:
                if (auto& v = std::get<1>(ev)) from1.push_back(*v);
                break;
            case 2:
                if (auto& v = std::get<2>(ev)) from2.push_back(*v);
                break;
        }
    }
    EXPECT_EQ(from1, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(from2, (std::vector<int>{10, 11, 12}));
}

TEST(Select, StartsAtARandomEventSoNoReadySourceStarves) {
    CancellationToken a, b, c;
    a.cancel();
    b.cancel();
    c.cancel();
    int counts[3] = {0, 0, 0};
    constexpr int kTurns = 3000;
    for (int i = 0; i < kTurns; ++i) {
        ++counts[select(a.on_cancelled(), b.on_cancelled(), c.on_cancelled()).wait().index()];
    }
    for (int n : counts) {
        EXPECT_GT(n, kTurns / 3 - 300);
        EXPECT_LT(n, kTurns / 3 + 300);
    }
}

TEST(Select, WakesOnWhicheverSourceMovesFirst) {
    Runtime rt({.worker_threads = 2});
    auto [tx, rx] = channel<std::string>(1);
    CancellationToken stop;
    auto loop = rt.spawn([](Receiver<std::string> rx, CancellationToken stop) -> Task<int> {
        int messages = 0;
        for (;;) {
            auto ev = co_await select(stop.on_cancelled(), rx.on_recv());
            if (ev.index() == 0) co_return messages;
            if (!std::get<1>(ev)) co_return -1;
            ++messages;
        }
    }(std::move(rx), stop));
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send("m").wait().ok());
    // The loop holds at most one message unread, so all but that one were taken.
    while (tx.try_send("probe") == TrySend::Full) std::this_thread::yield();
    stop.cancel();
    int n = *loop.blocking_join();
    EXPECT_GE(n, 100);
    EXPECT_LE(n, 101);
}

TEST(Select, LosesNothingUnderConcurrentSenders) {
    Runtime rt({.worker_threads = 3});
    auto [tx1, rx1] = channel<int>(2);
    auto [tx2, rx2] = channel<int>(2);
    constexpr int kEach = 3000;
    auto consumer = rt.spawn([](Receiver<int> a, Receiver<int> b) -> Task<long> {
        long sum = 0;
        bool a_open = true, b_open = true;
        while (a_open || b_open) {
            if (a_open && b_open) {
                auto ev = co_await select(a.on_recv(), b.on_recv());
                auto& v = ev.index() == 0 ? std::get<0>(ev) : std::get<1>(ev);
                if (v)
                    sum += *v;
                else
                    (ev.index() == 0 ? a_open : b_open) = false;
            } else {
                auto v = co_await (a_open ? a : b).recv();
                if (v)
                    sum += *v;
                else
                    (a_open ? a_open : b_open) = false;
            }
        }
        co_return sum;
    }(std::move(rx1), std::move(rx2)));
    std::vector<std::thread> producers;
    for (auto* tx : {&tx1, &tx2}) {
        for (int p = 0; p < 2; ++p) {
            producers.emplace_back([tx = *tx] {
                for (int i = 1; i <= kEach; ++i) EXPECT_TRUE(tx.send(i).wait().ok());
            });
        }
    }
    tx1.reset();
    tx2.reset();
    for (auto& t : producers) t.join();
    EXPECT_EQ(*consumer.blocking_join(), 4L * kEach * (kEach + 1) / 2);
}

}  // namespace
