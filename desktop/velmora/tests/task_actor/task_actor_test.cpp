// The task actor end to end: requests built by the actor, run through the manager and the scoped
// worker executor in real worker processes (the tests' own worker program and kinds), progress
// to subscribers, the running-task commands on a real command channel.

#include "process/main/runtime/actors/task/task_actor.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "command_sink.hpp"
#include "test_kinds.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::task_actor {
namespace {

using namespace std::chrono_literals;
using runtime::Task;
using task::TaskPriority;
namespace fs = std::filesystem;

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool process_exists(std::uint64_t pid) {
    return fs::exists("/proc/" + std::to_string(pid));
}

using Updates = runtime::BroadcastReceiver<task::TaskUpdatePtr>;

// Every update until the channel closes, as percentages; -1 for a lag.
std::vector<float> drain(Updates& rx) {
    std::vector<float> seen;
    for (;;) {
        auto next = rx.blocking_recv();
        if (std::holds_alternative<runtime::Closed>(next)) return seen;
        if (std::holds_alternative<runtime::Lagged>(next)) {
            seen.push_back(-1);
            continue;
        }
        auto update = check_task_update<task::ImportMediaTaskArgs>(std::get<0>(next));
        seen.push_back(update.ok() ? update->as_progress().percentage : -2);
    }
}

class TaskActorTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vtask-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        service::set_service_executable(VELMORA_TEST_TASK_WORKER);
        start(sink_.sender());
    }
    void TearDown() override {
        if (::getenv("VELMORA_TEST_LOGS"))
            for (auto& l : logs_.lines())
                fprintf(stderr, "LOG %s %s\n", l.target.c_str(), l.message.c_str());
        actor_.reset();
        rt_.reset();
        fs::remove_all(root_);
    }

    void start(runtime::Sender<store::GenericCommand> commands) {
        auto name =
            ipc::IpcPortName::file_path(root_ + "/main" + std::to_string(++starts_) + ".sock");
        actor_ =
            rt_->block_on([](ipc::IpcPortName name, runtime::Sender<store::GenericCommand> commands)
                              -> Task<std::optional<TaskActorHandle>> {
                auto manager = co_await ipc::start_ipc_manager_on(name);
                if (!manager.ok()) co_return std::nullopt;
                auto actor = create_task_actor({*manager, nullptr, std::move(commands)},
                                               testing::test_executor_table());
                if (!actor.ok()) co_return std::nullopt;
                co_return std::move(*actor);
            }(name, std::move(commands)));
        ASSERT_TRUE(actor_.has_value());
    }

    template <typename A>
    task::TaskRequestPtr request(A args, TaskPriority priority = TaskPriority::Normal) {
        auto r = rt_->block_on(actor_->create_task_request(std::move(args), priority));
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : nullptr;
    }
    template <typename A>
    auto run(task::TaskRequestPtr r) {
        return rt_->spawn(actor_->run_task<A>(std::move(r)));
    }
    Updates subscribe(task::TaskRequestId id) {
        return rt_->block_on(actor_->subscribe_task_updates(id));
    }

    log::LogCapture logs_;
    std::string root_;
    int starts_ = 0;
    std::unique_ptr<runtime::Runtime> rt_ =
        std::make_unique<runtime::Runtime>(runtime::RuntimeOptions{.worker_threads = 3});
    project_actor::testing::CommandSink sink_{rt_->executor()};
    std::optional<TaskActorHandle> actor_;
};

TEST_F(TaskActorTest, UpdatesReachEverySubscriberAndTheStoreListsTheRun) {
    // The request waits after its updates, so all of them are seen before its run ends.
    auto r = request(task::ImportMediaTaskArgs{"wait", "out"}, TaskPriority::High);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 1u);
    Updates a = subscribe(r->id), b = subscribe(r->id);
    auto running = run<task::ImportMediaTaskArgs>(r);
    for (Updates* rx : {&a, &b}) {
        for (float expected : {10.f, 20.f, 30.f}) {
            auto next = rx->blocking_recv();
            ASSERT_EQ(next.index(), 0u);
            auto update = check_task_update<task::ImportMediaTaskArgs>(std::get<0>(next));
            ASSERT_TRUE(update.ok());
            EXPECT_EQ(update->as_progress().percentage, expected);
        }
    }
    EXPECT_TRUE(rt_->block_on(actor_->cancel_task(r->id)).ok());
    auto result = running.blocking_join();
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->failure().is_cancelled());
    EXPECT_TRUE(drain(a).empty());  // closed once the run has ended
    EXPECT_TRUE(drain(b).empty());

    sink_.wait_applied(2);
    auto commands = sink_.commands();
    ASSERT_EQ(commands.size(), 2u);
    ASSERT_TRUE(commands[0].kind.is_running_task_create());
    EXPECT_EQ(commands[0].kind.as_running_task_create().task.id, "1");
    EXPECT_EQ(commands[0].kind.as_running_task_create().task.task_kind, "import_media");
    ASSERT_TRUE(commands[1].kind.is_running_task_remove());
    EXPECT_EQ(commands[1].kind.as_running_task_remove().id, "1");
    EXPECT_FALSE(commands[0].scope.has_value());
}

TEST_F(TaskActorTest, SubscriptionsOfRequestsThatCannotRunAreClosed) {
    Updates unknown = subscribe(42);
    EXPECT_TRUE(drain(unknown).empty());

    auto r = request(task::ImportMediaTaskArgs{"in", "out"});
    Updates early = subscribe(r->id);
    r.reset();  // released without running
    EXPECT_TRUE(drain(early).empty());

    auto update = check_task_update<task::TranscribeMediaTaskArgs>(
        task::make_update(task::ImportMediaTaskUpdate::make_progress({1})));
    EXPECT_EQ(
        update.error().message(),
        "update is not of type velmora::tasks::transcribe_media::TranscribeMediaTask::Update");
}

TEST_F(TaskActorTest, ARunReturnsTheWorkersResult) {
    auto result = run<task::ImportMediaTaskArgs>(request(task::ImportMediaTaskArgs{"in", "out"}))
                      .blocking_join();
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->ok()) << result->failure().message;
    EXPECT_EQ((**result)->imported_path, "out");
    EXPECT_EQ(rt_->block_on(actor_->cancel_task(99)).error().message(), "Task not found: 99");
}

// A killed worker process fails its run with Crashed; the next request of its affinity gets a
// new process; an idle worker process ends within a few seconds of its last run.
TEST_F(TaskActorTest, WorkerProcessesCrashAndRetire) {
    const std::string pid_file = root_ + "/pid";
    auto first =
        run<task::ComputeWaveformTaskArgs>(request(task::ComputeWaveformTaskArgs{pid_file, 1}));
    ASSERT_TRUE(eventually([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
    std::uint64_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0u);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    auto crashed = first.blocking_join();
    ASSERT_TRUE(crashed.ok());
    ASSERT_FALSE(crashed->ok());
    EXPECT_EQ(crashed->failure().task_error, task::TaskError::crashed());

    auto second =
        run<task::ComputeWaveformTaskArgs>(request(task::ComputeWaveformTaskArgs{pid_file, 1}))
            .blocking_join();
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(second->ok()) << second->failure().message;
    EXPECT_EQ((**second)->waveform, (std::vector<std::uint8_t>{1, 2, 3}));

    auto stats = run<task::ReadDiskStatsTaskArgs>(request(task::ReadDiskStatsTaskArgs{{"/"}}))
                     .blocking_join();
    ASSERT_TRUE(stats.ok());
    ASSERT_TRUE(stats->ok()) << stats->failure().message;
    const std::uint64_t worker = (**stats)->entries.at(0).total_bytes;  // the worker's pid
    EXPECT_TRUE(process_exists(worker));
    EXPECT_TRUE(eventually([&] { return !process_exists(worker); }, 6s));
}

TEST_F(TaskActorTest, AFullCommandChannelDoesNotStopTheRun) {
    auto full = runtime::channel<store::GenericCommand>(1);
    ASSERT_EQ(full.sender.try_send(store::GenericCommand{
                  store::CommandKind::make_running_task_remove({"0"}), std::nullopt, {}, {}, {}}),
              runtime::TrySend::Sent);
    actor_.reset();
    start(full.sender);
    auto result =
        run<task::ReadDiskStatsTaskArgs>(request(task::ReadDiskStatsTaskArgs{{"/a", "/b"}}))
            .blocking_join();
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->ok());
    EXPECT_EQ((**result)->entries.size(), 2u);
    EXPECT_TRUE(
        logs_.contains(log::Level::Warn, "Failed to send running task create command: Full(..)"));
}

}  // namespace
}  // namespace velmora::task_actor
