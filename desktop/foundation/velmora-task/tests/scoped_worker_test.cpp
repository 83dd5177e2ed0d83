// The scoped worker executor against scripted workers, its ticks on a test clock.

#include "velmora/task/scoped_worker.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::task {
namespace {

using namespace fakes;
using runtime::JoinHandle;
using Started = std::vector<std::pair<std::string, TaskRequestId>>;

struct Harness {
    log::LogCapture logs;
    runtime::TestClock clock;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<FakeSpawner> spawner = std::make_shared<FakeSpawner>(script, clock);
    runtime::Runtime rt{runtime::RuntimeOptions{.worker_threads = 2}};
    std::shared_ptr<ScopedWorkerExecutor> executor;

    Harness() {
        executor =
            rt.block_on([](Harness* h) -> runtime::Task<std::shared_ptr<ScopedWorkerExecutor>> {
                co_return std::make_shared<ScopedWorkerExecutor>(
                    h->spawner, std::make_shared<AllKinds>(), h->clock);
            }(this));
    }
    ~Harness() { executor.reset(); }

    JoinHandle<TaskOutcome> run(RequestSpec spec) {
        return rt.spawn(executor->run(make_request(std::move(spec))));
    }
    bool started(std::size_t n) {
        return eventually([&] { return script->started_count() == n; });
    }
    // The passes that a number of `is_busy` queries stand for have run.
    bool queried(int n) {
        return eventually([&] { return script->busy_queries.load() >= n; });
    }
    bool matched(int n) {
        return eventually([&] { return script->match_queries.load() >= n; });
    }
};

int value_of(JoinHandle<TaskOutcome>& h) {
    auto outcome = h.blocking_join();
    if (!outcome.ok() || !outcome_ok(*outcome)) return -1;
    return static_cast<const NumberResult&>(*std::get<TaskResultPtr>(*outcome)).value;
}

TEST(ScopedWorkerTest, MaxConcurrencyBoundsTheWorkersOfAnAffinity) {
    Harness h;
    RequestSpec spec{.affinity = {{"project", "p"}}, .max_concurrency = 2};
    spec.id = 1;
    auto a = h.run(spec);
    ASSERT_TRUE(h.started(1));
    spec.id = 2;
    auto b = h.run(spec);
    ASSERT_TRUE(h.started(2));
    spec.id = 3;
    auto c = h.run(spec);
    ASSERT_TRUE(h.queried(3));  // the third request's pass saw both workers busy
    EXPECT_EQ(h.script->started_count(), 2u);
    EXPECT_EQ(h.spawner->spawned(), 2u);

    h.script->release(1);
    EXPECT_EQ(value_of(a), 1);
    ASSERT_TRUE(h.started(3));
    h.script->release(2);
    h.script->release(3);
    EXPECT_EQ(value_of(b), 2);
    EXPECT_EQ(value_of(c), 3);
    EXPECT_EQ(h.script->started_copy(), (Started{{"w1", 1}, {"w2", 2}, {"w1", 3}}));
    EXPECT_EQ(h.spawner->spawned(), 2u);
}

// One worker of max_concurrency 1 frees up one request at a time, so the order of the runs is
// the order of assignment: by weight, then by arrival; raised entries move up.
TEST(ScopedWorkerTest, AssignsByPriorityThenArrival) {
    Harness h;
    RequestSpec spec{.max_concurrency = 1};
    spec.id = 1;
    auto blocker = h.run(spec);
    ASSERT_TRUE(h.started(1));
    std::vector<JoinHandle<TaskOutcome>> queued;
    const std::pair<TaskRequestId, TaskPriority> order[] = {{2, TaskPriority::Background},
                                                            {3, TaskPriority::Normal},
                                                            {4, TaskPriority::Low},
                                                            {5, TaskPriority::Normal},
                                                            {6, TaskPriority::Critical}};
    for (auto [id, priority] : order) {
        // Runs are spawned on several threads: each request must be queued before the next is
        // sent, or their arrival order is left to the scheduler. The pass an arrival starts asks
        // the busy worker once per queued request, so once it has asked for all of them this
        // one is queued behind the earlier ones.
        const int before = h.script->busy_queries.load();
        spec.id = id;
        spec.priority = priority;
        queued.push_back(h.run(spec));
        ASSERT_TRUE(h.queried(before + static_cast<int>(queued.size())));
    }
    auto raise = [&](TaskRequestId id, TaskPriority p) {
        auto status = h.rt.block_on(h.executor->raise_priority(id, p));
        EXPECT_FALSE(status.has_value());
    };
    raise(4, TaskPriority::High);
    raise(3, TaskPriority::Low);  // never lowered
    raise(99, TaskPriority::Critical);

    for (TaskRequestId id = 1; id <= 6; ++id) {
        const auto n = h.script->started_count();
        h.script->release(h.script->started_copy().back().second);
        if (id < 6) ASSERT_TRUE(h.started(n + 1));
    }
    for (auto& q : queued) EXPECT_GT(value_of(q), 0);
    EXPECT_EQ(h.script->started_copy(),
              (Started{{"w1", 1}, {"w1", 6}, {"w1", 4}, {"w1", 3}, {"w1", 5}, {"w1", 2}}));
}

TEST(ScopedWorkerTest, PoisonousRequestsAlwaysGetANewWorker) {
    Harness h;
    RequestSpec spec{.max_concurrency = 2};
    spec.id = 1;
    h.script->release(1);
    auto first = h.run(spec);
    EXPECT_EQ(value_of(first), 1);  // w1 is idle from here on

    spec.poisonous = true;
    spec.id = 2;
    h.script->release(2);
    auto second = h.run(spec);
    EXPECT_EQ(value_of(second), 2);
    spec.id = 3;
    const int before = h.script->match_queries.load();
    auto third = h.run(spec);  // two workers of the affinity exist: it waits
    ASSERT_TRUE(h.matched(before + 2));
    h.clock.advance(kDispatchPeriod);
    ASSERT_TRUE(h.matched(before + 4));
    EXPECT_EQ(h.script->started_copy(), (Started{{"w1", 1}, {"w2", 2}}));
    EXPECT_EQ(h.spawner->spawned(), 2u);
}

TEST(ScopedWorkerTest, AFullPoolEndsThePassAtTheFirstRequestThatNeedsAWorker) {
    Harness h;
    std::vector<JoinHandle<TaskOutcome>> busy;
    for (TaskRequestId id = 1; id <= 8; ++id) {
        busy.push_back(h.run({.id = id, .affinity = {{"n", std::to_string(id)}}}));
        ASSERT_TRUE(h.started(id));
    }
    h.script->release(8);  // the worker of affinity 8 is idle now
    EXPECT_EQ(value_of(busy.back()), 8);

    const int before = h.script->busy_queries.load();
    auto newcomer = h.run({.id = 9, .affinity = {{"n", "new"}}, .priority = TaskPriority::High});
    // The newcomer is queued first: a pass that saw the other request alone would give it the
    // idle worker.
    ASSERT_TRUE(h.queried(before + 8));
    auto idle_match = h.run({.id = 10, .affinity = {{"n", "8"}}});
    // Each of the two passes walks the eight workers for the newcomer and stops there.
    ASSERT_TRUE(h.queried(before + 16));
    EXPECT_EQ(h.script->started_count(), 8u);
    EXPECT_EQ(h.spawner->spawned(), 8u);

    // Once idle workers have been swept, the newcomer gets one and the other follows.
    for (TaskRequestId id = 1; id <= 7; ++id) h.script->release(id);
    for (auto it = busy.begin(); it + 1 != busy.end(); ++it) EXPECT_GT(value_of(*it), 0);
    h.script->release(9);
    h.script->release(10);
    std::weak_ptr<FakeWorker> first = h.spawner->worker(0);
    h.clock.advance(2 * kSweepPeriod);
    ASSERT_TRUE(eventually([&] { return first.expired(); }));
    h.clock.advance(kDispatchPeriod);
    EXPECT_EQ(value_of(newcomer), 9);
    EXPECT_EQ(value_of(idle_match), 10);
}

TEST(ScopedWorkerTest, IdleSweepDropsWorkersLastUsedMoreThanASecondAgo) {
    Harness h;
    h.script->release(1);
    auto done = h.run({.id = 1, .affinity = {{"a", "1"}}});
    EXPECT_EQ(value_of(done), 1);
    auto busy = h.run({.id = 2, .affinity = {{"a", "2"}}});
    ASSERT_TRUE(h.started(2));
    std::weak_ptr<FakeWorker> idle = h.spawner->worker(0);
    std::weak_ptr<FakeWorker> working = h.spawner->worker(1);
    working.lock()->set_last_used(h.clock.now() - std::chrono::hours(1));

    // Exactly one second at the sweep: kept.
    idle.lock()->set_last_used(h.clock.now());
    const int before = h.script->busy_queries.load();
    h.clock.advance(kSweepPeriod);
    ASSERT_TRUE(h.queried(before + 2));
    EXPECT_FALSE(idle.expired());

    // A second and a half at the sweep: dropped, with the busy one kept.
    idle.lock()->set_last_used(h.clock.now() - 500ms);
    h.clock.advance(kSweepPeriod);
    ASSERT_TRUE(eventually([&] { return idle.expired(); }));
    EXPECT_TRUE(h.logs.contains(log::Level::Debug,
                                "Dropping task worker after inactivity period [fake w1]"));
    EXPECT_FALSE(working.expired());
    h.script->release(2);
    EXPECT_EQ(value_of(busy), 2);
}

TEST(ScopedWorkerTest, CancelReachesRunningAndQueuedRequests) {
    Harness h;
    RequestSpec spec{.max_concurrency = 1};
    spec.id = 1;
    auto running = h.run(spec);
    ASSERT_TRUE(h.started(1));
    spec.id = 2;
    auto queued = h.run(spec);

    EXPECT_TRUE(h.rt.block_on(h.executor->cancel(99)).ok());
    EXPECT_TRUE(h.rt.block_on(h.executor->cancel(2)).ok());
    EXPECT_TRUE(h.rt.block_on(h.executor->cancel(1)).ok());
    auto first = running.blocking_join();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(std::get<TaskError>(*first), TaskError::cancelled());
    // The queued one ends at the next pass without reaching the worker.
    auto second = queued.blocking_join();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(std::get<TaskError>(*second), TaskError::cancelled());
    EXPECT_EQ(h.script->cancels_copy(), (std::vector<TaskRequestId>{1}));
    EXPECT_EQ(h.script->started_count(), 1u);
}

TEST(ScopedWorkerTest, AFailingSpawnerKeepsTheRequestQueued) {
    Harness h;
    h.spawner->fail_with("no process");
    auto pending = h.run({.id = 1});
    const std::string text = "Failed to handle scoped worker request: no process";
    ASSERT_TRUE(eventually([&] { return h.logs.contains(log::Level::Error, text); }));
    h.spawner->fail_with("");
    h.script->release(1);
    h.clock.advance(kDispatchPeriod);
    EXPECT_EQ(value_of(pending), 1);
}

TEST(ScopedWorkerTest, AnEndedWorkerIsNeverUsedAndDroppedAtTheSweep) {
    Harness h;
    RequestSpec spec{.max_concurrency = 1};
    h.script->release(1);
    spec.id = 1;
    auto first = h.run(spec);
    EXPECT_EQ(value_of(first), 1);
    std::weak_ptr<FakeWorker> dead = h.spawner->worker(0);
    dead.lock()->end();

    h.script->release(2);
    spec.id = 2;
    auto second = h.run(spec);
    EXPECT_EQ(value_of(second), 2);
    EXPECT_EQ(h.script->started_copy(), (Started{{"w1", 1}, {"w2", 2}}));
    h.clock.advance(kSweepPeriod);
    EXPECT_TRUE(eventually([&] { return dead.expired(); }));
}

TEST(ScopedWorkerTest, ARequestWhoseCallerLeftStillRuns) {
    Harness h;
    {
        // The caller's run time goes away while it waits: its `run` is dropped.
        runtime::Runtime caller{runtime::RuntimeOptions{.worker_threads = 1}};
        auto dropped =
            caller.spawn(h.executor->run(make_request({.id = 1, .kind = "read_disk_stats"})));
        ASSERT_TRUE(h.started(1));
    }
    h.script->release(1);
    EXPECT_TRUE(eventually([&] {
        return h.logs.contains(log::Level::Error,
                               "Failed to send result to request: read_disk_stats");
    }));
}

}  // namespace
}  // namespace velmora::task
