#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/thread.hpp"

using namespace velmora::runtime;

namespace {

TEST(Runtime, BlockOnReturnsValuesAndRethrows) {
    for (bool current : {false, true}) {
        Runtime rt({.worker_threads = 2, .current_thread = current});
        EXPECT_EQ(rt.block_on([]() -> Task<int> {
            auto inner = []() -> Task<int> { co_return 20; };
            co_return co_await inner() + 1;
        }()),
                  21);
        EXPECT_THROW(rt.block_on([]() -> Task<void> {
            throw std::runtime_error("boom");
            co_return;
        }()),
                     std::runtime_error);
    }
}

TEST(Runtime, JoinReportsPanicsAndShutdownDropsLiveTasks) {
    JoinHandle<int> stuck;
    auto [tx, rx] = channel<int>(1);
    {
        Runtime rt({.worker_threads = 2});
        auto panicked = rt.spawn([]() -> Task<int> {
            throw std::runtime_error("bad input");
            co_return 0;
        }());
        auto r = panicked.blocking_join();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "task panicked: bad input");
        // Waits forever on a queue: dropped with the run time, which releases its receiver.
        stuck = rt.spawn([](Receiver<int> rx) -> Task<int> {
            co_await rx.recv();
            co_return 1;
        }(std::move(rx)));
    }
    auto r = stuck.blocking_join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "task was cancelled");
    EXPECT_TRUE(tx.is_closed());
}

TEST(Runtime, BlockingPoolRunsWorkOffTheWorkers) {
    Runtime rt({.worker_threads = 1, .max_blocking_threads = 4, .blocking_thread_name = "blocker"});
    auto h = rt.block_on([]() -> Task<std::string> {
        // Four jobs that wait for each other would deadlock on a single worker; on the
        // blocking pool they run side by side.
        CancellationToken all_started;
        std::atomic<int> started{0};
        std::vector<JoinHandle<std::string>> jobs;
        for (int i = 0; i < 4; ++i) {
            jobs.push_back(spawn_blocking([&started, all_started] {
                if (++started == 4) all_started.cancel();
                all_started.wait();
                return std::string(current_thread_name());
            }));
        }
        std::string names;
        for (auto& j : jobs) names += *co_await j;
        // A blocking job can start tasks on its run time.
        auto nested = spawn_blocking([] { return spawn([]() -> Task<int> { co_return 5; }()); });
        auto inner = *co_await nested;
        EXPECT_EQ(*co_await inner, 5);
        co_return names;
    }());
    EXPECT_EQ(h, "blockerblockerblockerblocker");
}

TEST(Thread, FullNameKeptWhileTheKernelGetsFifteenBytes) {
    std::string kernel, full;
    spawn_thread("encode-worker-screen-0123456789", [&] {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        kernel = buf;
        full = current_thread_name();
    }).join();
    EXPECT_EQ(kernel, "encode-worker-s");
    EXPECT_EQ(full, "encode-worker-screen-0123456789");
    // A cut never leaves half a character.
    spawn_thread("camera--\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9-x", [&] {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        kernel = buf;
    }).join();
    EXPECT_EQ(kernel, "camera--\xc3\xa9\xc3\xa9\xc3\xa9");
    EXPECT_EQ(current_thread_name(), "main");
}

thread_local std::string hook_saw;
void remember_thread_name() {
    hook_saw = std::string(current_thread_name());
}

TEST(Thread, TheStartHookRunsOnTheNewThreadBeforeItsWork) {
    set_thread_start_hook(&remember_thread_name);
    std::string seen;
    spawn_thread("hooked", [&] { seen = hook_saw; }).join();
    set_thread_start_hook(nullptr);
    EXPECT_EQ(seen, "hooked");
    spawn_thread("plain", [&] { seen = hook_saw; }).join();
    EXPECT_EQ(seen, "");
    EXPECT_EQ(hook_saw, "");  // never on the caller's thread
}

}  // namespace
