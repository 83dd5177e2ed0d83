// The disk statistics actor on a test clock, with the task replaced by a scripted reader.

#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "process/main/runtime/actors/disk_stats/handle.hpp"
#include "support.hpp"
#include "velmora/log/capture.hpp"

namespace velmora::disk_stats_actor {
namespace {

TEST(DiskStatsFromEntry, GigabytesAreTwoToTheThirty) {
    struct Case {
        std::uint64_t total, free;
        double total_gb, free_gb;
        std::optional<double> recommended;
    };
    const std::uint64_t G = 1ull << 30;
    const Case cases[] = {
        {100 * G, G * 25 / 2, 100, 12.5, 17.5},
        {100 * G, 30 * G, 100, 30, std::nullopt},
        {100 * G, 40 * G, 100, 40, std::nullopt},
        {1ull << 40, 0, 1024, 0, 30},
    };
    for (const auto& c : cases) {
        store::DiskStats s = disk_stats_from_entry({"/", c.total, c.free});
        EXPECT_EQ(s.main_volume_total_space_gigabytes, c.total_gb);
        EXPECT_EQ(s.main_volume_free_space_gigabytes, c.free_gb);
        EXPECT_EQ(s.recommended_amount_to_free_gigabytes, c.recommended);
    }
}

struct Fixture {
    // Declared first: the run time ends (dropping the actor's timers) before the clock.
    runtime::TestClock clock;
    runtime::Runtime rt{{.worker_threads = 2}};
    runtime::Channel<store::GenericCommand> commands = runtime::channel<store::GenericCommand>(64);
    std::mutex mutex;
    std::vector<std::string> asked;
    // What each read answers, in order; once empty, two entries.
    std::deque<Result<task::ReadDiskStatsTaskResult>> script;

    DiskStatsActorHandle start() {
        DiskStatsReader reader = [this](task::ReadDiskStatsTaskArgs args)
            -> runtime::Task<Result<task::ReadDiskStatsTaskResult>> {
            std::lock_guard lock(mutex);
            asked.push_back(args.paths.at(0));
            if (!script.empty()) {
                auto next = std::move(script.front());
                script.pop_front();
                co_return next;
            }
            task::ReadDiskStatsTaskResult r;
            r.entries.push_back({args.paths[0], 1ull << 40, 1ull << 34});
            r.entries.push_back({"other", 1, 1});
            co_return r;
        };
        return create_disk_stats_actor(rt.executor(), std::move(reader), commands.sender,
                                       {"/home/u", &clock});
    }
    std::size_t reads() {
        std::lock_guard lock(mutex);
        return asked.size();
    }
    void settle() {
        for (int i = 0; i < 200 && clock.pending_timers() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::size_t sent() {
        std::size_t n = 0;
        while (commands.receiver.try_recv()) ++n;
        return n;
    }
};

TEST(DiskStatsActor, FourSecondsThenAtOnceThenEverySixty) {
    Fixture f;
    DiskStatsActorHandle handle = f.start();
    f.settle();
    EXPECT_EQ(f.reads(), 0u);
    f.clock.advance(std::chrono::milliseconds(3999));
    f.settle();
    EXPECT_EQ(f.reads(), 0u);
    f.clock.advance(std::chrono::milliseconds(1));
    f.settle();
    EXPECT_EQ(f.reads(), 2u);  // the first refresh and the interval's first tick
    f.clock.advance(std::chrono::seconds(59));
    f.settle();
    EXPECT_EQ(f.reads(), 2u);
    f.clock.advance(std::chrono::seconds(1));
    f.settle();
    EXPECT_EQ(f.reads(), 3u);
    ASSERT_TRUE(f.rt.block_on(handle.request_refresh()).ok());
    f.settle();
    EXPECT_EQ(f.reads(), 4u);
    EXPECT_EQ(f.sent(), 4u);
    EXPECT_EQ(f.asked.front(), "/home/u");
}

TEST(DiskStatsActor, AnEmptyResultKeepsTheActorAFailureEndsIt) {
    log::LogCapture logs;
    Fixture f;
    f.script.push_back(task::ReadDiskStatsTaskResult{});
    f.script.push_back(task::ReadDiskStatsTaskResult{});
    f.script.push_back(Err("other disk failure"));
    DiskStatsActorHandle handle = f.start();
    f.settle();
    f.clock.advance(std::chrono::seconds(4));
    f.settle();
    EXPECT_EQ(f.sent(), 0u);
    EXPECT_TRUE(
        logs.contains(log::Level::Warn, "No disk stats entries returned from ReadDiskStatsTask"));
    f.clock.advance(std::chrono::seconds(60));
    f.settle();
    EXPECT_TRUE(logs.contains(log::Level::Error,
                              "Failed to initialize disk stats actor: other disk failure"));
    // Ended: the channel is closed behind it.
    for (int i = 0; i < 100 && !handle.request_sender().is_closed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(f.rt.block_on(handle.request_refresh()).ok());
    EXPECT_EQ(f.sent(), 0u);
}

}  // namespace
}  // namespace velmora::disk_stats_actor
