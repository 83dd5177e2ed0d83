// The cache actor: the collection pass and its bounds, the schedule on a test clock, the folders
// of other versions, and the handle as the task manager's result cache.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "process/main/runtime/actors/cache/handle.hpp"
#include "support.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/task/payloads.hpp"

namespace velmora::cache_actor {
namespace {

using media_test::TempDir;

void sized(const fs::path& path, std::uint64_t size, int age_seconds) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
}

std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(CacheCollection, BoundsAreInclusiveAndTheOldestGoesFirst) {
    log::LogCapture logs;
    TempDir dir;
    // Exactly at both bounds (scaled down: 4 MiB and 3 entries).
    sized(dir.path / "a", 2 * kMiB, 30);
    sized(dir.path / "b", kMiB, 20);
    sized(dir.path / "c", kMiB, 10);
    auto removed = collect_cache_entries(dir.path, 4 * kMiB, 3);
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(*removed, 0u);
    EXPECT_EQ(names(dir.path), (std::vector<std::string>{"a", "b", "c"}));

    // One entry too many: the oldest alone goes.
    sized(dir.path / "d", 0, 5);
    removed = collect_cache_entries(dir.path, 4 * kMiB, 3);
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(*removed, 1u);
    EXPECT_EQ(names(dir.path), (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_TRUE(logs.contains(log::Level::Info,
                              "Removing old entries from cache (current size: 4 MB, current "
                              "entries: 4)"));
    EXPECT_TRUE(logs.contains(log::Level::Info,
                              "Cache GC completed, removed 1 entries (total size: 2 MB, total "
                              "entries: 3)"));

    // One byte over the size bound: oldest first until within it.
    sized(dir.path / "e", 3 * kMiB + 1, 1);
    removed = collect_cache_entries(dir.path, 4 * kMiB, 3);
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(*removed, 2u);
    EXPECT_EQ(names(dir.path), (std::vector<std::string>{"d", "e"}));
}

TEST(CacheCollection, RealBoundsWithAHugeEntryAndTenThousandAndOne) {
    log::LogCapture logs;
    TempDir dir;
    sized(dir.path / "huge", 1100 * kMiB, 1);  // sparse
    auto removed = collect_cache_entries(dir.path, kCacheMaxSizeMegabytes * kMiB, kCacheMaxEntries);
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(*removed, 1u);
    EXPECT_TRUE(logs.contains(log::Level::Info,
                              "Cache GC completed, removed 1 entries (total size: 0 MB, total "
                              "entries: 0)"));
    for (int i = 0; i <= 10000; ++i) sized(dir.path / std::to_string(i), 10, i == 7 ? 100 : 1);
    removed = collect_cache_entries(dir.path, kCacheMaxSizeMegabytes * kMiB, kCacheMaxEntries);
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(*removed, 1u);
    EXPECT_FALSE(fs::exists(dir.path / "7"));
}

TEST(CacheCollection, EqualTimesGoInListingOrder) {
    TempDir dir;
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(5);
    for (std::string n : {"x", "y", "z"}) {
        sized(dir.path / n, 1, 0);
        fs::last_write_time(dir.path / n, when);
    }
    std::vector<std::string> listed;
    for (const auto& e : fs::directory_iterator(dir.path)) listed.push_back(e.path().filename());
    auto removed = collect_cache_entries(dir.path, 100, 2);
    ASSERT_TRUE(removed.ok());
    EXPECT_FALSE(fs::exists(dir.path / listed[0]));
    EXPECT_TRUE(fs::exists(dir.path / listed[1]));
}

TEST(CacheCollection, AMissingDirectoryIsAnError) {
    TempDir dir;
    EXPECT_FALSE(collect_cache_entries(dir.path / "tasks", 1, 1).ok());
}

TEST(OtherVersionCaches, OnlyOtherVersionsOfTheSameScope) {
    TempDir dir;
    for (std::string n : {"0.13.0___prod", "0.12.9___prod___old", "0.13.0___dev", "0.14.1___prod",
                          "0.14.1___dev", "notes", "___"})
        fs::create_directories(dir.path / n);
    dir.file("0.13.0___prod2");
    std::ofstream(dir.path / "file___prod") << "x";
    auto folders = other_version_cache_folders(dir.path, "0.14.1", "prod");
    ASSERT_TRUE(folders.ok());
    std::vector<std::string> got;
    for (const auto& f : *folders) got.push_back(f.filename());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"0.12.9___prod___old", "0.13.0___prod"}));
}

// The requests the actor has handled, with whether each started a pass.
class Handled {
public:
    using Entry = std::pair<CacheRequest, bool>;
    std::function<void(CacheRequest, bool)> hook() {
        return [this](CacheRequest request, bool started) {
            std::lock_guard lock(mutex_);
            entries_.emplace_back(request, started);
        };
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::size_t size() const { return entries().size(); }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

struct ActorFixture {
    // Declared first: the run time ends (dropping the actor's timers) before the clock and the
    // record of handled requests.
    runtime::TestClock clock;
    Handled handled;
    runtime::Runtime rt{{.worker_threads = 2}};
    TempDir dir;

    CacheActorHandle start() {
        CacheActorOptions options;
        options.cache_base = [base = dir.path / "velmora"]() -> Result<fs::path> {
            fs::create_directories(base);
            return base;
        };
        options.version = "0.14.1";
        options.scope = "dev";
        options.clock = &clock;
        options.max_bytes = 100;
        options.max_entries = 2;
        options.on_handled = handled.hook();
        return create_cache_actor(rt.executor(), std::move(options));
    }
    fs::path tasks() const { return dir.path / "velmora/0.14.1___dev/tasks"; }
};

template <typename F>
bool eventually(F condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(CacheActor, MakesItsFoldersAndRemovesOtherVersionsTenSecondsAfterStart) {
    ActorFixture f;
    fs::create_directories(f.dir.path / "velmora/0.13.0___dev");
    fs::create_directories(f.dir.path / "velmora/0.13.0___prod");
    CacheActorHandle handle = f.start();
    ASSERT_TRUE(eventually([&] { return f.rt.block_on(handle.cache_folder()).has_value(); }));
    struct stat st {};
    ASSERT_EQ(::stat(f.tasks().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The clean-up's wait and the actor's next tick are both on the clock before it moves.
    ASSERT_TRUE(eventually([&] { return f.clock.pending_timers() == 2; }));
    f.clock.advance(std::chrono::seconds(10));
    // The folder of another version of this scope goes 10 s after start; another scope's stays.
    EXPECT_TRUE(eventually([&] { return !fs::exists(f.dir.path / "velmora/0.13.0___dev"); }));
    EXPECT_TRUE(fs::exists(f.dir.path / "velmora/0.13.0___prod"));
}

TEST(CacheActor, CollectsAtOnceThenPausesSixtySeconds) {
    using Entry = Handled::Entry;
    ActorFixture f;
    fs::create_directories(f.tasks());
    for (std::string n : {"a", "b", "c"})
        sized(f.tasks() / n, 1, n == "a" ? 50 : n == "b" ? 10 : 5);
    CacheActorHandle handle = f.start();

    // The first tick comes at once; its pass removes the oldest and its end is recorded.
    ASSERT_TRUE(eventually([&] { return f.handled.size() == 2; }));
    EXPECT_EQ(names(f.tasks()), (std::vector<std::string>{"b", "c"}));

    // Within 60 s of that completed removal a `Gc` is ignored; the tick at 60 s collects.
    sized(f.tasks() / "d", 1, 1);
    ASSERT_TRUE(handle.request_sender().send(CacheRequest::Gc).wait().ok());
    ASSERT_TRUE(eventually([&] { return f.handled.size() == 3; }));
    f.clock.advance(std::chrono::seconds(59));
    ASSERT_TRUE(handle.request_sender().send(CacheRequest::Gc).wait().ok());
    ASSERT_TRUE(eventually([&] { return f.handled.size() == 4; }));
    EXPECT_EQ(names(f.tasks()).size(), 3u);
    f.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return f.handled.size() == 6; }));
    EXPECT_EQ(names(f.tasks()), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(f.handled.entries(), (std::vector<Entry>{{CacheRequest::Gc, true},
                                                       {CacheRequest::GcCompleted, false},
                                                       {CacheRequest::Gc, false},
                                                       {CacheRequest::Gc, false},
                                                       {CacheRequest::Gc, true},
                                                       {CacheRequest::GcCompleted, false}}));
}

TEST(CacheActor, TheHandleIsAResultCacheOverTheSlot) {
    log::LogCapture logs;
    ActorFixture f;
    CacheActorHandle handle = f.start();
    ASSERT_TRUE(eventually([&] { return f.rt.block_on(handle.cache_folder()).has_value(); }));
    task::ReadDiskStatsTaskResult stats;
    stats.entries.push_back({"/home", 10, 4});
    f.rt.block_on(handle.set("k", task::make_result(stats)));
    EXPECT_TRUE(fs::exists(f.tasks() / "k"));
    task::TaskResultPtr back = f.rt.block_on(handle.get("k"));
    ASSERT_TRUE(back);
    ASSERT_NE(back->as<task::ReadDiskStatsTaskResult>(), nullptr);
    EXPECT_EQ(back->as<task::ReadDiskStatsTaskResult>()->entries.at(0).free_bytes, 4u);
    EXPECT_FALSE(f.rt.block_on(handle.get("missing")));
    f.rt.block_on(handle.remove("k"));
    EXPECT_FALSE(fs::exists(f.tasks() / "k"));

    // A handle whose actor could not make its folder has an empty slot.
    CacheActorOptions broken;
    broken.cache_base = []() -> Result<fs::path> { return Err("no base"); };
    broken.version = "v";
    broken.scope = "dev";
    broken.clock = &f.clock;
    CacheActorHandle empty = create_cache_actor(f.rt.executor(), std::move(broken));
    EXPECT_TRUE(eventually([&] {
        return logs.contains(log::Level::Error, "Failed to initialize cache actor: no base");
    }));
    EXPECT_FALSE(f.rt.block_on(empty.get("k")));
    EXPECT_TRUE(
        logs.contains(log::Level::Warn, "Unable to get cache entry, no cache directory set"));
}

}  // namespace
}  // namespace velmora::cache_actor
