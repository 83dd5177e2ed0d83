// The task-worker service run in this process, with kinds of the tests' own.

#include "service/services/task_worker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/time.hpp"

namespace velmora::service {
namespace {

using task::CheckPermissionsTaskArgs;
using task::CheckPermissionsTaskResult;
using task::TaskError;
using task::TaskWorkerMainMessage;
using task::TaskWorkerServiceMessage;
using Outcome = task::ExecutorOutcome<CheckPermissionsTaskResult>;

runtime::Task<Outcome> wait_for_cancel(const CheckPermissionsTaskArgs&, task::TaskContextPtr ctx) {
    co_await ctx->cancellation_token().cancelled();
    co_return TaskError::cancelled();
}

runtime::Task<Outcome> post_three(const CheckPermissionsTaskArgs&, task::TaskContextPtr ctx) {
    for (float p : {10.0f, 20.0f, 30.0f}) {
        Status posted = co_await ctx->post_update(
            task::make_update(task::ImportMediaTaskUpdate::make_progress({p})));
        if (!posted.ok()) co_return TaskError::other(posted.error().message());
    }
    co_return CheckPermissionsTaskResult{true, false, true, true};
}

runtime::Task<Outcome> throw_boom(const CheckPermissionsTaskArgs&, task::TaskContextPtr) {
    throw std::runtime_error("boom");
    co_return TaskError::busy();
}

const std::vector<task::ExecutorEntry>& test_table() {
    static const std::vector<task::ExecutorEntry> table = {
        task::make_executor_entry<CheckPermissionsTaskArgs, CheckPermissionsTaskResult>(
            "wait", wait_for_cancel),
        task::make_executor_entry<CheckPermissionsTaskArgs, CheckPermissionsTaskResult>("post",
                                                                                        post_three),
        task::make_executor_entry<CheckPermissionsTaskArgs, CheckPermissionsTaskResult>("throw",
                                                                                        throw_boom),
    };
    return table;
}

TaskWorkerMainMessage request(task::TaskRequestId id, std::string kind) {
    auto r = std::make_shared<task::TaskRequest>();
    r->id = id;
    r->kind = std::move(kind);
    r->args = task::make_args(CheckPermissionsTaskArgs{});
    r->hash = "h";
    return TaskWorkerMainMessage::request(std::move(r));
}

// One worker fed through a queue; what it sends comes out of another.
struct Worker {
    runtime::Sender<TaskWorkerMainMessage> in;
    runtime::Receiver<TaskWorkerServiceMessage> out;
    runtime::CancellationToken termination;
    runtime::JoinHandle<Status> done;

    // `first_send_delay`: the first message takes that long to leave, as over a busy socket, so
    // that what the tasks queue meanwhile piles up inside the worker.
    static Worker start(runtime::Duration first_send_delay = {}) {
        auto [in_tx, in_rx] = runtime::channel<TaskWorkerMainMessage>(32);
        auto [out_tx, out_rx] = runtime::channel<TaskWorkerServiceMessage>(64);
        auto delay = std::make_shared<runtime::Duration>(first_send_delay);
        MessageSink<TaskWorkerServiceMessage> sink = [tx = out_tx,
                                                      delay](TaskWorkerServiceMessage m) {
            return [](runtime::Sender<TaskWorkerServiceMessage> tx, TaskWorkerServiceMessage m,
                      runtime::Duration wait) -> runtime::Task<Status> {
                if (wait > runtime::Duration{}) co_await runtime::sleep(wait);
                co_return co_await tx.send(std::move(m));
            }(tx, std::move(m), std::exchange(*delay, runtime::Duration{}));
        };
        runtime::CancellationToken termination;
        auto done = runtime::spawn(
            run_task_worker_service(test_table(), std::move(in_rx), std::move(sink), termination));
        return {std::move(in_tx), std::move(out_rx), termination, std::move(done)};
    }

    runtime::Task<void> send(TaskWorkerMainMessage m) {
        Status sent = co_await in.send(std::move(m));
        EXPECT_TRUE(sent.ok());
    }

    // The next result, collecting the updates that come before it.
    runtime::Task<task::TaskResultMessage> result(
        std::vector<task::TaskUpdateMessage>* updates = nullptr) {
        for (;;) {
            auto m = co_await out.recv();
            EXPECT_TRUE(m.has_value());
            if (!m) co_return task::TaskResultMessage{};
            if (auto* r = std::get_if<task::TaskResultMessage>(&m->value)) co_return std::move(*r);
            if (updates) updates->push_back(std::get<task::TaskUpdateMessage>(m->value));
        }
    }
};

runtime::Runtime& rt() {
    static runtime::Runtime r({.worker_threads = 2});
    return r;
}

TaskError error_of(const task::TaskResultMessage& m) {
    const auto* e = std::get_if<TaskError>(&m.result);
    return e ? *e : TaskError::busy();
}

TEST(TaskWorkerService, CancelsAnyRunningRequestAndRemembersEarlyCancels) {
    log::LogCapture logs;
    rt().block_on([]() -> runtime::Task<void> {
        auto w = Worker::start();
        // Cancelled while running: the request still ends with its one result.
        co_await w.send(request(1, "wait"));
        co_await w.send(TaskWorkerMainMessage::cancel(1));
        auto first = co_await w.result();
        EXPECT_EQ(first.request_id, 1u);
        EXPECT_EQ(error_of(first), TaskError::cancelled());

        // Two running: the earlier one is still reached by id.
        co_await w.send(request(3, "wait"));
        co_await w.send(request(4, "wait"));
        co_await w.send(TaskWorkerMainMessage::cancel(3));
        auto third = co_await w.result();
        EXPECT_EQ(third.request_id, 3u);
        co_await w.send(TaskWorkerMainMessage::cancel(4));
        auto fourth = co_await w.result();
        EXPECT_EQ(fourth.request_id, 4u);
        EXPECT_EQ(error_of(fourth), TaskError::cancelled());

        // After its result the id is unknown: a warning, and nothing is sent.
        co_await w.send(TaskWorkerMainMessage::cancel(1));
        // A cancellation that overtakes its request: the request starts cancelled.
        co_await w.send(TaskWorkerMainMessage::cancel(7));
        co_await w.send(request(7, "wait"));
        auto seventh = co_await w.result();
        EXPECT_EQ(seventh.request_id, 7u);
        EXPECT_EQ(error_of(seventh), TaskError::cancelled());

        w.termination.cancel();
        auto ended = co_await w.done;
        EXPECT_TRUE(ended.ok() && ended->ok());
    }());
    for (auto id : {"1", "7"}) {
        EXPECT_TRUE(
            logs.contains(log::Level::Warn,
                          std::string("Received task cancellation for unknown request ID: ") + id));
    }
}

TEST(TaskWorkerService, CrashesAndUnknownKinds) {
    log::LogCapture logs;
    rt().block_on([]() -> runtime::Task<void> {
        auto w = Worker::start();
        co_await w.send(request(5, "throw"));
        auto crashed = co_await w.result();
        EXPECT_EQ(crashed.request_id, 5u);
        EXPECT_EQ(error_of(crashed), TaskError::crashed());

        // An unknown kind is answered; the worker goes on.
        co_await w.send(request(6, "nope"));
        auto unknown = co_await w.result();
        EXPECT_EQ(unknown.request_id, 6u);
        EXPECT_EQ(error_of(unknown), TaskError::other("Failed to find task for kind: nope"));

        // The main side going away ends the worker; a running task is not waited for.
        co_await w.send(request(9, "wait"));
        w.in = {};
        auto ended = co_await w.done;
        EXPECT_TRUE(ended.ok() && ended->ok());
    }());
    EXPECT_TRUE(logs.contains(log::Level::Error, "Task '5' panicked: boom"));
    EXPECT_TRUE(logs.contains(log::Level::Error, "Failed to find task for kind: nope"));
    EXPECT_TRUE(logs.contains(log::Level::Debug,
                              "Task worker service received main channel close, terminating"));
}

// The main side closes a run's updates when its result arrives: every update the task posted
// before it ended must leave the worker first, also when they and the result wait together
// behind a slow send.
TEST(TaskWorkerService, EveryUpdateLeavesBeforeItsResult) {
    rt().block_on([]() -> runtime::Task<void> {
        for (int round = 0; round < 5; ++round) {
            auto w = Worker::start(std::chrono::milliseconds(50));
            co_await w.send(request(8, "post"));
            std::vector<task::TaskUpdateMessage> updates;
            auto posted = co_await w.result(&updates);
            EXPECT_EQ(posted.request_id, 8u);
            const auto* ok = std::get_if<task::TaskResultPtr>(&posted.result);
            EXPECT_TRUE(ok && (*ok)->as<CheckPermissionsTaskResult>() != nullptr);
            EXPECT_EQ(updates.size(), 3u) << "round " << round;
            float expected = 10;
            for (const auto& u : updates) {
                EXPECT_EQ(u.request_id, 8u);
                const auto* p = u.update->as<task::ImportMediaTaskUpdate>();
                EXPECT_TRUE(p && p->as_progress().percentage == expected);
                expected += 10;
            }
            w.termination.cancel();
            auto ended = co_await w.done;
            EXPECT_TRUE(ended.ok() && ended->ok());
        }
    }());
}

}  // namespace
}  // namespace velmora::service
