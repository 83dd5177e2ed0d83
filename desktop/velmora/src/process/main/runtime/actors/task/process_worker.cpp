#include "process/main/runtime/actors/task/process_worker.hpp"

#include <vector>

#include "velmora/log/log.hpp"
#include "velmora/model/model.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"

namespace velmora::task_actor {
namespace {

using runtime::Task;
using task::TaskError;
using task::TaskOutcome;

constexpr std::string_view kTarget = kProcessWorkerTarget;

// On every way out of a run that held the worker the last-used instant moves forward, before the
// run lock goes (its guard is older), so that no sweep sees the worker idle with the instant of
// before its run.
class RunEnd {
public:
    RunEnd(std::shared_ptr<std::atomic<runtime::TimePoint>> last_used, runtime::Clock* clock)
        : last_used_(std::move(last_used)), clock_(clock) {}
    RunEnd(const RunEnd&) = delete;
    RunEnd& operator=(const RunEnd&) = delete;
    ~RunEnd() { last_used_->store(clock_->now()); }

private:
    std::shared_ptr<std::atomic<runtime::TimePoint>> last_used_;
    runtime::Clock* clock_;
};

// Every run still open on a worker whose process has gone ends with Crashed; runs whose caller
// has left are skipped.
Task<void> fail_pending_runs(std::shared_ptr<PendingRuns> pending) {
    auto map = co_await pending->lock();
    auto taken = std::move(*map);
    map->clear();
    for (auto& [id, sender] : taken) {
        Status sent = sender.send(TaskError::crashed());
        if (!sent.ok()) {
            log::error(kTarget, "Failed to handle worker crash: Failed to send task result: {}",
                       id);
        }
    }
}

Task<void> deliver_result(std::shared_ptr<PendingRuns> pending, task::TaskResultMessage result) {
    auto map = co_await pending->lock();
    auto it = map->find(result.request_id);
    if (it == map->end()) {
        log::warn(kTarget, "Received task result for unknown request ID: {}", result.request_id);
        co_return;
    }
    auto sender = std::move(it->second);
    map->erase(it);
    Status sent = sender.send(std::move(result.result));
    // The run has gone; the worker goes on serving the runs after it.
    if (!sent.ok()) {
        log::error(kTarget, "Failed to handle task worker message: Failed to send task result: {}",
                   result.request_id);
    }
}

Task<void> message_loop(runtime::CancellationToken token,
                        runtime::Receiver<task::TaskWorkerServiceMessage> messages,
                        std::shared_ptr<PendingRuns> pending, TaskUpdateSender updates,
                        std::string description, std::shared_ptr<std::atomic<bool>> ended) {
    for (;;) {
        auto next = co_await runtime::select(token.on_cancelled(), messages.on_recv());
        if (next.index() == 0) co_return;
        std::optional<task::TaskWorkerServiceMessage> message = std::get<1>(std::move(next));
        if (!message) {
            ended->store(true);
            log::error(kTarget, "Process task worker crashed, affinity {}", description);
            co_await fail_pending_runs(pending);
            co_return;
        }
        if (auto* update = std::get_if<task::TaskUpdateMessage>(&message->value)) {
            TaskUpdatePair pair{update->request_id, std::move(update->update)};
            Status sent = co_await updates.send(std::move(pair));
            if (!sent.ok())
                log::warn(kTarget, "Failed to send task update: {}", sent.error().message());
        } else {
            co_await deliver_result(pending,
                                    std::get<task::TaskResultMessage>(std::move(message->value)));
        }
    }
}

}  // namespace

std::string describe_affinity(const std::map<std::string, std::string>& affinity) {
    std::string out = "{";
    model::DebugOut debug(out);
    bool first = true;
    for (const auto& [key, value] : affinity) {
        if (!first) out += ", ";
        first = false;
        model::write_debug_text(debug, key);
        out += ": ";
        model::write_debug_text(debug, value);
    }
    out += "}";
    return out;
}

ProcessTaskWorker::ProcessTaskWorker(std::map<std::string, std::string> affinity,
                                     TaskWorkerHandle handle,
                                     runtime::Receiver<task::TaskWorkerServiceMessage> messages,
                                     TaskUpdateSender updates, runtime::Clock& clock)
    : affinity_(std::move(affinity)),
      run_lock_(std::make_shared<runtime::Mutex<>>()),
      last_used_(std::make_shared<std::atomic<runtime::TimePoint>>(clock.now())),
      handle_(std::move(handle)),
      pending_(std::make_shared<PendingRuns>()),
      ended_(std::make_shared<std::atomic<bool>>(false)),
      clock_(&clock) {
    runtime::spawn(message_loop(token_, std::move(messages), pending_, std::move(updates),
                                describe(), ended_));
}

ProcessTaskWorker::~ProcessTaskWorker() {
    token_.cancel();
}

std::string ProcessTaskWorker::describe() const {
    return "[Process (" + describe_affinity(affinity_) + ")]";
}

bool ProcessTaskWorker::matches(const task::TaskRequest& request) const {
    return request.args && request.args->tags() == affinity_;
}

Task<bool> ProcessTaskWorker::is_busy() {
    co_return !run_lock_->try_lock().has_value();
}

Task<runtime::TimePoint> ProcessTaskWorker::last_used() {
    co_return last_used_->load();
}

Task<TaskOutcome> ProcessTaskWorker::run(task::TaskRequestPtr request) {
    auto run_lock = run_lock_;
    auto pending = pending_;
    auto held = co_await run_lock->lock();
    RunEnd end(last_used_, clock_);
    const task::TaskRequestId id = request->id;
    auto result = runtime::oneshot<TaskOutcome>();
    {
        auto map = co_await pending->lock();
        // A sender already under this id is dropped: its run ends with a receive failure.
        (*map).insert_or_assign(id, std::move(result.sender));
    }
    Status sent = co_await handle_.send(task::TaskWorkerMainMessage::request(std::move(request)));
    if (!sent.ok()) {
        auto map = co_await pending->lock();
        map->erase(id);
        co_return TaskError::other(sent.error().message());
    }
    auto received = co_await result.receiver;
    if (!received.ok()) {
        co_return TaskError::other("Failed to receive task result: " + received.error().message());
    }
    co_return std::move(*received);
}

Task<Status> ProcessTaskWorker::cancel(task::TaskRequestId id) {
    co_return co_await handle_.send(task::TaskWorkerMainMessage::cancel(id));
}

ProcessTaskWorkerSpawner::ProcessTaskWorkerSpawner(ipc::IpcManager manager,
                                                   TaskUpdateSender updates,
                                                   std::span<const task::ExecutorEntry> table)
    : manager_(std::move(manager)), updates_(std::move(updates)), table_(table) {}

Task<Result<std::shared_ptr<task::TaskWorker>>> ProcessTaskWorkerSpawner::spawn(
    task::TaskRequestPtr request) {
    const task::ExecutorEntry* entry = task::find_executor(table_, request->kind);
    if (entry == nullptr) co_return Err("Task not found for kind: " + request->kind);
    if (!entry->worker_process && entry->dev_flag) {
        co_return Err("Task not supported in a worker process: " + request->kind);
    }
    auto affinity = request->args->tags();
    log::info(kTarget, "Spawning process task worker: [Process ({})]", describe_affinity(affinity));
    auto handle = co_await TaskWorkerHandle::spawn(manager_, store::TaskWorkerArgs{});
    if (!handle.ok()) co_return std::move(handle).error();
    auto messages = co_await handle->take_receiver();
    if (!messages.ok()) co_return std::move(messages).error();
    co_return std::shared_ptr<task::TaskWorker>(std::make_shared<ProcessTaskWorker>(
        std::move(affinity), std::move(*handle), std::move(*messages), updates_));
}

bool TableKindFilter::supports(const task::TaskRequest& request) const {
    return task::find_executor(table_, request.kind) != nullptr;
}

}  // namespace velmora::task_actor
