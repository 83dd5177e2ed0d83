#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/sync.hpp"

using namespace velmora::runtime;

namespace {

Task<void> yield_now_task() {
    for (int i = 0; i < 10; ++i) co_await yield_now();
}

TEST(Mutex, TryLockAndExclusionAcrossTasksAndThreads) {
    Mutex<long> m(0);
    {
        auto g = m.try_lock();
        ASSERT_TRUE(g);
        EXPECT_FALSE(m.try_lock());
    }
    EXPECT_TRUE(m.try_lock());

    Runtime rt({.worker_threads = 4});
    std::vector<JoinHandle<void>> tasks;
    for (int t = 0; t < 8; ++t) {
        tasks.push_back(rt.spawn([](Mutex<long>& m) -> Task<void> {
            for (int i = 0; i < 500; ++i) {
                auto g = co_await m.lock();
                long v = *g;
                co_await yield_now();  // hold the lock across a suspension
                *g = v + 1;
            }
        }(m)));
    }
    std::thread plain([&m] {
        for (int i = 0; i < 500; ++i) ++*m.blocking_lock();
    });
    for (auto& t : tasks) EXPECT_TRUE(t.blocking_join().ok());
    plain.join();
    EXPECT_EQ(*m.blocking_lock(), 8 * 500 + 500);
}

// Requests are queued one by one behind a held write lock; the order of the grants must be the
// order of the requests, with consecutive readers admitted together.
TEST(RwLock, GrantsInRequestOrderOverManyTurns) {
    Runtime rt({.current_thread = true});
    rt.block_on([]() -> Task<void> {
        RwLock<int> lock(0);
        std::vector<std::string> grants;
        int readers_inside = 0, max_readers = 0;
        auto reader = [](RwLock<int>& l, std::vector<std::string>& g, int id, int& inside,
                         int& max_inside) -> Task<void> {
            auto guard = co_await l.read();
            g.push_back("r" + std::to_string(id));
            max_inside = std::max(max_inside, ++inside);
            co_await yield_now();
            --inside;
        };
        auto writer = [](RwLock<int>& l, std::vector<std::string>& g, int id) -> Task<void> {
            auto guard = co_await l.write();
            g.push_back("w" + std::to_string(id));
            ++*guard;
            co_await yield_now();
        };
        std::vector<std::string> expected;
        for (int round = 0; round < 50; ++round) {
            auto hold = co_await lock.write();
            std::vector<JoinHandle<void>> hs;
            // pattern per round: r r w r w w r
            const char* pattern = "rrwrwwr";
            for (int i = 0; pattern[i]; ++i) {
                int id = round * 10 + i;
                if (pattern[i] == 'r') {
                    hs.push_back(spawn(reader(lock, grants, id, readers_inside, max_readers)));
                    expected.push_back("r" + std::to_string(id));
                } else {
                    hs.push_back(spawn(writer(lock, grants, id)));
                    expected.push_back("w" + std::to_string(id));
                }
                co_await yield_now();  // let it queue
            }
            EXPECT_FALSE(lock.try_read());  // readers may not overtake the queue
            hold.unlock();
            for (auto& h : hs) EXPECT_TRUE((co_await h).ok());
        }
        EXPECT_EQ(grants, expected);
        EXPECT_EQ(max_readers, 2);  // the two leading readers of a round shared the lock
        EXPECT_EQ(*co_await lock.read(), 150);
    }());
}

TEST(RwLock, WriterIsNotStarvedByStreamingReadersOnThreads) {
    RwLock<int> lock(0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                auto g = lock.blocking_read();
                std::this_thread::yield();
            }
        });
    }
    for (int i = 0; i < 100; ++i) ++*lock.blocking_write();
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(*lock.blocking_read(), 100);
}

// Tasks dropped by a run time's shutdown, one holding the lock and one queued for it (possibly
// already granted it when the holder went first), leave the lock free.
TEST(Mutex, DroppedHoldersAndWaitersGiveTheLockBack) {
    Mutex<int> m(0);
    auto [tx, rx] = channel<int>(1);
    {
        Runtime rt({.worker_threads = 1});
        auto hold = [](Mutex<int>& m, Receiver<int> rx) -> Task<void> {
            auto g = co_await m.lock();
            co_await rx.recv();  // never comes
        };
        auto wait = [](Mutex<int>& m) -> Task<void> {
            auto g = co_await m.lock();
            *g = 1;
        };
        rt.spawn(hold(m, std::move(rx)));
        while (m.try_lock()) std::this_thread::yield();
        rt.spawn(wait(m));
        rt.spawn(wait(m));
        rt.block_on(yield_now_task());
    }
    auto g = m.try_lock();
    ASSERT_TRUE(g);
    EXPECT_EQ(**g, 0);
}

}  // namespace
