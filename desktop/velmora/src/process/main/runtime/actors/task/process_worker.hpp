#pragma once

// The main side of a `task_worker` service process: a worker that owns one such process, runs
// requests in it one at a time and hands their updates on, and the spawner that starts one for
// the scoped worker executor.

#include <atomic>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "service/handle.hpp"
#include "service/types.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/sync.hpp"
#include "velmora/task/backend.hpp"
#include "velmora/task/executor.hpp"

namespace velmora::task_actor {

inline constexpr std::string_view kProcessWorkerTarget =
    "velmora::process::main::runtime::actors::task::executor::worker::process";

// (request id, update) from the workers to the task actor.
using TaskUpdatePair = std::pair<task::TaskRequestId, task::TaskUpdatePtr>;
using TaskUpdateSender = runtime::Sender<TaskUpdatePair>;

using TaskWorkerHandle = service::ServiceHandle<service::TaskWorkerDefinition>;
using PendingRuns =
    runtime::Mutex<std::map<task::TaskRequestId, runtime::OneshotSender<task::TaskOutcome>>>;

// `{"key": "value", ...}`, both sides quoted with the debug escapes, in the map's order.
std::string describe_affinity(const std::map<std::string, std::string>& affinity);

class ProcessTaskWorker final : public task::TaskWorker {
public:
    // Takes over a started process and its message receiver, and starts the message loop.
    ProcessTaskWorker(std::map<std::string, std::string> affinity, TaskWorkerHandle handle,
                      runtime::Receiver<task::TaskWorkerServiceMessage> messages,
                      TaskUpdateSender updates, runtime::Clock& clock = runtime::steady_clock());
    // Ends the message loop, then the process (through its handle).
    ~ProcessTaskWorker() override;

    std::string describe() const override;
    bool matches(const task::TaskRequest& request) const override;
    runtime::Task<bool> is_busy() override;
    runtime::Task<runtime::TimePoint> last_used() override;
    runtime::Task<task::TaskOutcome> run(task::TaskRequestPtr request) override;
    runtime::Task<Status> cancel(task::TaskRequestId id) override;
    bool has_ended() const override { return ended_->load(); }

    std::uint32_t pid() const noexcept { return handle_.pid(); }

private:
    std::map<std::string, std::string> affinity_;
    std::shared_ptr<runtime::Mutex<>> run_lock_;
    std::shared_ptr<std::atomic<runtime::TimePoint>> last_used_;
    TaskWorkerHandle handle_;
    std::shared_ptr<PendingRuns> pending_;
    runtime::CancellationToken token_;
    // Set once the process's messages have ended: the worker can never answer again.
    std::shared_ptr<std::atomic<bool>> ended_;
    runtime::Clock* clock_;
};

class ProcessTaskWorkerSpawner final : public task::TaskWorkerSpawner {
public:
    // `table`: the kinds a worker process can run (the program's own executor table, or a test
    // table when the service executable is a test program).
    ProcessTaskWorkerSpawner(ipc::IpcManager manager, TaskUpdateSender updates,
                             std::span<const task::ExecutorEntry> table);

    runtime::Task<Result<std::shared_ptr<task::TaskWorker>>> spawn(
        task::TaskRequestPtr request) override;

private:
    ipc::IpcManager manager_;
    TaskUpdateSender updates_;
    std::span<const task::ExecutorEntry> table_;
};

// True for the kinds of `table`.
class TableKindFilter final : public task::TaskKindFilter {
public:
    explicit TableKindFilter(std::span<const task::ExecutorEntry> table) : table_(table) {}
    bool supports(const task::TaskRequest& request) const override;

private:
    std::span<const task::ExecutorEntry> table_;
};

}  // namespace velmora::task_actor
