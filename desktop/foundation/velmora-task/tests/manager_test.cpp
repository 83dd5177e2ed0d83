// The task manager against a scripted backend and an in-memory cache.

#include "velmora/task/manager.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::task {
namespace {

using namespace fakes;

// Runs end when the test releases them (result: the id as a number, or the scripted outcome)
// or cancels them (Cancelled).
class FakeBackend final : public TaskBackend {
public:
    explicit FakeBackend(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    bool supports(const TaskRequest& request) const override { return request.kind != "unknown"; }
    runtime::Task<TaskOutcome> run(TaskRequestPtr request) override {
        const TaskRequestId id = request->id;
        runtime::CancellationToken release = script_->release_of(id);
        runtime::CancellationToken cancel;
        {
            std::lock_guard lock(script_->mutex);
            script_->started.emplace_back("backend", id);
            cancels_[id] = cancel;
        }
        auto ended = co_await runtime::select(release.on_cancelled(), cancel.on_cancelled());
        if (ended.index() == 1) co_return TaskError::cancelled();
        std::lock_guard lock(script_->mutex);
        if (auto it = outcomes.find(id); it != outcomes.end()) co_return it->second;
        co_return std::make_shared<NumberResult>(static_cast<int>(id));
    }
    runtime::Task<TaskStatus> raise_priority(TaskRequestId id, TaskPriority priority) override {
        std::lock_guard lock(script_->mutex);
        raises.emplace_back(id, priority);
        co_return raise_answer;
    }
    runtime::Task<Status> cancel(TaskRequestId id) override {
        std::lock_guard lock(script_->mutex);
        script_->cancels.push_back(id);
        if (auto it = cancels_.find(id); it != cancels_.end()) it->second.cancel();
        co_return ok();
    }

    // Guarded by the script's mutex.
    std::map<TaskRequestId, TaskOutcome> outcomes;
    std::vector<std::pair<TaskRequestId, TaskPriority>> raises;
    TaskStatus raise_answer;

private:
    std::shared_ptr<Script> script_;
    std::map<TaskRequestId, runtime::CancellationToken> cancels_;
};

class MemoryCache final : public TaskResultCache {
public:
    runtime::Task<TaskResultPtr> get(std::string key) override {
        std::lock_guard lock(mutex);
        auto it = entries.find(key);
        co_return it == entries.end() ? nullptr : it->second;
    }
    runtime::Task<void> set(std::string key, TaskResultPtr value) override {
        std::lock_guard lock(mutex);
        entries[key] = std::move(value);
        ++sets;
        co_return;
    }
    runtime::Task<void> remove(std::string key) override {
        std::lock_guard lock(mutex);
        entries.erase(key);
        ++removes;
        co_return;
    }

    std::mutex mutex;
    std::map<std::string, TaskResultPtr> entries;
    int sets = 0;
    int removes = 0;
};

using RunHandle = runtime::JoinHandle<TaskRunResult<std::shared_ptr<const NumberResult>>>;

struct Harness {
    log::LogCapture logs;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(script);
    std::shared_ptr<MemoryCache> cache = std::make_shared<MemoryCache>();
    runtime::Runtime rt{runtime::RuntimeOptions{.worker_threads = 2}};
    TaskManager manager;

    explicit Harness(bool with_cache = true) : manager(with_cache ? cache : nullptr, {backend}) {}

    RunHandle run(RequestSpec spec) {
        return rt.spawn(manager.run<NumberResult>(make_request(std::move(spec))));
    }
    std::size_t in_flight() { return rt.block_on(manager.in_flight_count()); }
    bool backend_runs(std::size_t n) {
        return eventually([&] { return script->started_count() == n; });
    }
    // `n` requests have joined the execution of hash "h" (and made their raises).
    void joined(std::size_t n) {
        ASSERT_TRUE(eventually([&] { return rt.block_on(manager.joined_count("h")) == n; }));
    }
};

int value(RunHandle& run) {
    auto r = run.blocking_join();
    if (!r.ok() || !r->ok()) return -1;
    return (**r)->value;
}

std::string failure(RunHandle& run) {
    auto r = run.blocking_join();
    if (!r.ok()) return "join: " + r.error().message();
    if (r->ok()) return "ok";
    return r->failure().message;
}

TEST(TaskManagerTest, EqualHashesRunOnceAndEveryCallerGetsTheResult) {
    Harness h;
    auto first = h.run({.id = 1});
    ASSERT_TRUE(h.backend_runs(1));
    auto second = h.run({.id = 2});
    h.joined(1);
    h.script->release(1);
    EXPECT_EQ(value(first), 1);
    EXPECT_EQ(value(second), 1);
    EXPECT_EQ(h.script->started_count(), 1u);
    EXPECT_EQ(h.in_flight(), 0u);
}

TEST(TaskManagerTest, OnlyAMoreUrgentJoinerRaisesThePriority) {
    Harness h;
    auto first = h.run({.id = 1, .priority = TaskPriority::Normal});
    ASSERT_TRUE(h.backend_runs(1));
    std::vector<RunHandle> joiners;
    for (auto [id, p] : {std::pair{2, TaskPriority::Normal},
                         {3, TaskPriority::Low},
                         {4, TaskPriority::High},
                         {5, TaskPriority::High}}) {
        joiners.push_back(h.run({.id = static_cast<TaskRequestId>(id), .priority = p}));
        h.joined(joiners.size());
    }
    {
        std::lock_guard lock(h.script->mutex);
        // The table keeps the starter's Normal, so the second High raises again.
        EXPECT_EQ(h.backend->raises, (std::vector<std::pair<TaskRequestId, TaskPriority>>{
                                         {1, TaskPriority::High}, {1, TaskPriority::High}}));
        h.backend->raise_answer = TaskError::other("raise refused");
    }
    auto refused = h.run({.id = 6, .priority = TaskPriority::Critical});
    EXPECT_EQ(failure(refused), "other raise refused");
    h.script->release(1);
    EXPECT_EQ(value(first), 1);
    for (auto& j : joiners) EXPECT_EQ(value(j), 1);
}

TEST(TaskManagerTest, JoinersOfACancelledExecutionFailAsDeduplicated) {
    Harness h;
    auto first = h.run({.id = 1});
    ASSERT_TRUE(h.backend_runs(1));
    auto second = h.run({.id = 2});
    h.joined(1);
    auto not_found = h.rt.block_on(h.manager.cancel(2));  // a joiner has no execution of its own
    EXPECT_EQ(not_found.error().message(), "Task not found: 2");
    EXPECT_TRUE(h.rt.block_on(h.manager.cancel(1)).ok());
    auto starter = first.blocking_join();
    ASSERT_TRUE(starter.ok());
    ASSERT_FALSE(starter->ok());
    EXPECT_TRUE(starter->failure().is_cancelled());
    EXPECT_EQ(failure(second), "Deduplicated task result failed compute_thumbnail");
    EXPECT_EQ(h.rt.block_on(h.manager.cancel(1)).error().message(), "Task not found: 1");
}

TEST(TaskManagerTest, CacheIsReadForEveryKindAndWrittenForThumbnailsAndWaveforms) {
    Harness h;
    h.script->release(1);
    auto waveform = h.run({.id = 1, .kind = "compute_waveform", .hash = "w"});
    EXPECT_EQ(value(waveform), 1);
    auto again = h.run({.id = 2, .kind = "compute_waveform", .hash = "w"});
    EXPECT_EQ(value(again), 1);
    EXPECT_EQ(h.script->started_count(), 1u);

    h.script->release(3);
    auto import = h.run({.id = 3, .kind = "import_media", .hash = "i"});
    EXPECT_EQ(value(import), 3);
    EXPECT_EQ(h.cache->sets, 1);
    h.cache->entries["i"] = std::make_shared<NumberResult>(42);
    auto cached_import = h.run({.id = 4, .kind = "import_media", .hash = "i"});
    EXPECT_EQ(value(cached_import), 42);

    // A cached value of another type is removed and the request runs.
    h.cache->entries["t"] = std::make_shared<TextResult>("stale");
    h.script->release(5);
    auto stale = h.run({.id = 5, .hash = "t"});
    EXPECT_EQ(value(stale), 5);
    EXPECT_EQ(h.cache->removes, 1);
    EXPECT_TRUE(h.logs.contains(log::Level::Warn,
                                "Cached task result is of unexpected type: Executor returned a "
                                "result of unexpected type for task compute_thumbnail"));
}

TEST(TaskManagerTest, FailuresLeaveNoTableEntry) {
    Harness h(false);
    auto unknown = h.run({.id = 1, .kind = "unknown"});
    EXPECT_EQ(failure(unknown), "No executor found for task unknown");

    {
        std::lock_guard lock(h.script->mutex);
        h.backend->outcomes[2] = std::make_shared<TextResult>("wrong");
    }
    h.script->release(2);
    auto wrong = h.run({.id = 2});
    EXPECT_EQ(failure(wrong),
              "Executor returned a result of unexpected type for task compute_thumbnail");
    EXPECT_EQ(h.in_flight(), 0u);
    h.script->release(3);
    auto next = h.run({.id = 3});
    EXPECT_EQ(value(next), 3);
    EXPECT_EQ(h.script->started_count(), 2u);
}

TEST(TaskManagerTest, AStarterWhoseCallerLeftFreesItsEntry) {
    Harness h;
    RunHandle joiner;
    {
        runtime::Runtime caller{runtime::RuntimeOptions{.worker_threads = 1}};
        auto dropped = caller.spawn(h.manager.run<NumberResult>(make_request({.id = 1})));
        ASSERT_TRUE(h.backend_runs(1));
        joiner = h.run({.id = 2});
        h.joined(1);
    }
    EXPECT_EQ(failure(joiner), "Deduplicated task result failed compute_thumbnail");
    EXPECT_TRUE(eventually([&] { return h.in_flight() == 0; }));
    h.script->release(3);
    auto next = h.run({.id = 3});
    EXPECT_EQ(value(next), 3);
}

TEST(TaskManagerTest, RequestIdsCountFromOne) {
    Harness h;
    EXPECT_EQ(h.rt.block_on(h.manager.next_request_id()), 1u);
    EXPECT_EQ(h.rt.block_on(h.manager.next_request_id()), 2u);
}

}  // namespace
}  // namespace velmora::task
