#include "service/services/task_worker.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <utility>

#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/runtime/sync.hpp"

namespace velmora::service {

namespace {

constexpr std::string_view kTarget = kTaskWorkerTarget;
// Room of the one queue of updates and results towards the main side.
constexpr std::size_t kOutgoingCapacity = 16;

using Outgoing = task::TaskWorkerServiceMessage;

struct Running {
    runtime::CancellationToken token;
    std::uint64_t serial;
};

// Shared by the loop and the task that delivers each request's result.
struct WorkerState {
    // Updates and results share one queue, so that every update a task posted before it ended
    // leaves the worker before its result: the main side closes a run's updates on its result.
    runtime::Sender<Outgoing> outgoing;
    // Every running request by id: a cancellation reaches any of them, and a finishing
    // request removes only its own entry.
    std::map<task::TaskRequestId, Running> running;
    // Ids cancelled before their request came, oldest first.
    std::deque<task::TaskRequestId> early_cancels;
    std::uint64_t next_serial = 0;
};

using SharedState = std::shared_ptr<runtime::Mutex<WorkerState>>;

// The task context of one request inside this worker.
class TaskWorkerContext final : public task::TaskContext {
public:
    TaskWorkerContext(runtime::CancellationToken token, runtime::Sender<Outgoing> updates,
                      task::TaskRequestId id)
        : token_(std::move(token)), updates_(std::move(updates)), id_(id) {}

    runtime::CancellationToken cancellation_token() const override { return token_; }

    runtime::Task<Status> post_update(task::TaskUpdatePtr update) override {
        // Built outside the co_await: g++ 12 destroys a temporary made inside one twice.
        Outgoing message{task::TaskUpdateMessage{id_, std::move(update)}};
        Status sent = co_await updates_.send(std::move(message));
        if (!sent.ok()) co_return Err(sent.error().context("Failed to send task update"));
        co_return ok();
    }

    const std::type_info& context_type() const noexcept override {
        return typeid(TaskWorkerContext);
    }

private:
    runtime::CancellationToken token_;
    runtime::Sender<Outgoing> updates_;
    task::TaskRequestId id_;
};

runtime::Task<task::TaskOutcome> run_task_request(task::EntryFactory factory,
                                                  task::TaskContextPtr context,
                                                  task::TaskRequestPtr request) {
    auto operation = factory(std::move(context), std::move(request));
    co_return co_await std::move(operation);
}

// Waits for the request's task, queues its outcome (Crashed when it threw) and removes the
// request from the running ones.
runtime::Task<void> await_task_result(runtime::JoinHandle<task::TaskOutcome> run,
                                      task::TaskRequestId id, std::uint64_t serial,
                                      runtime::Sender<Outgoing> results, SharedState state) {
    auto ended = co_await run;
    task::TaskOutcome outcome = task::TaskError::crashed();
    if (ended.ok()) {
        outcome = std::move(*ended);
    } else {
        std::string failure = ended.error().message();
        constexpr std::string_view kPanicked = "task panicked: ";
        if (failure.starts_with(kPanicked)) failure.erase(0, kPanicked.size());
        log::error(kTarget, "Task '{}' panicked: {}", id, failure);
    }
    Outgoing message{task::TaskResultMessage{id, std::move(outcome)}};
    Status sent = co_await results.send(std::move(message));
    if (!sent.ok()) log::error(kTarget, "Failed to send task result: {}", sent.error().message());
    auto guard = co_await state->lock();
    auto it = guard->running.find(id);
    if (it != guard->running.end() && it->second.serial == serial) guard->running.erase(it);
}

runtime::Task<void> start_request(std::span<const task::ExecutorEntry> table,
                                  task::TaskRequestPtr request, SharedState state) {
    if (log::level_enabled(log::Level::Info)) {
        log::info(kTarget, "Received task request: {}", task::format_request(*request));
    }
    const task::TaskRequestId id = request->id;
    const auto* entry = task::find_executor(table, request->kind);
    auto guard = co_await state->lock();
    auto results = guard->outgoing;
    if (entry == nullptr) {
        // The main side waits for one result per request: answer instead of ending.
        std::string message = "Failed to find task for kind: " + request->kind;
        log::error(kTarget, "{}", message);
        guard.unlock();
        runtime::spawn([](runtime::Sender<Outgoing> tx, Outgoing item) -> runtime::Task<void> {
            Status sent = co_await tx.send(std::move(item));
            if (!sent.ok()) {
                log::error(kTarget, "Failed to send task result: {}", sent.error().message());
            }
        }(std::move(results), Outgoing{task::TaskResultMessage{
                                  id, task::TaskError::other(std::move(message))}}));
        co_return;
    }
    runtime::CancellationToken token;
    auto early = std::find(guard->early_cancels.begin(), guard->early_cancels.end(), id);
    if (early != guard->early_cancels.end()) {
        guard->early_cancels.erase(early);
        token.cancel();
    }
    const std::uint64_t serial = guard->next_serial++;
    guard->running.insert_or_assign(id, Running{token, serial});
    auto context = std::make_shared<TaskWorkerContext>(token, guard->outgoing, id);
    guard.unlock();

    auto run =
        runtime::spawn(run_task_request(entry->factory, std::move(context), std::move(request)));
    runtime::spawn(await_task_result(std::move(run), id, serial, std::move(results), state));
}

runtime::Task<void> cancel_request(task::TaskRequestId id, SharedState state) {
    auto guard = co_await state->lock();
    auto it = guard->running.find(id);
    if (it != guard->running.end()) {
        it->second.token.cancel();
        co_return;
    }
    log::warn(kTarget, "Received task cancellation for unknown request ID: {}", id);
    // It may still come: the request then starts cancelled.
    guard->early_cancels.push_back(id);
    if (guard->early_cancels.size() > kEarlyCancelMemory) guard->early_cancels.pop_front();
}

}  // namespace

runtime::Task<Status> run_task_worker_service(
    std::span<const task::ExecutorEntry> table,
    runtime::Receiver<task::TaskWorkerMainMessage> messages,
    MessageSink<task::TaskWorkerServiceMessage> send, runtime::CancellationToken termination) {
    auto [outgoing_tx, outgoing_rx] = runtime::channel<Outgoing>(kOutgoingCapacity);
    auto state = std::make_shared<runtime::Mutex<WorkerState>>(
        WorkerState{std::move(outgoing_tx), {}, {}, 0});

    for (;;) {
        auto next = co_await runtime::select(termination.on_cancelled(), outgoing_rx.on_recv(),
                                             messages.on_recv());
        switch (next.index()) {
            case 0:
                log::debug(kTarget, "Task worker service received shutdown request, terminating");
                co_return ok();
            case 1: {
                auto& item = std::get<1>(next);
                if (!item) {
                    log::debug(kTarget,
                               "Task worker service received outgoing channel close, terminating");
                    co_return ok();
                }
                Status sent = co_await send(std::move(*item));
                if (!sent.ok()) co_return sent;
                break;
            }
            default: {
                auto& message = std::get<2>(next);
                if (!message) {
                    log::debug(kTarget,
                               "Task worker service received main channel close, terminating");
                    co_return ok();
                }
                if (auto* request = std::get_if<task::TaskRequestPtr>(&message->value)) {
                    co_await start_request(table, std::move(*request), state);
                } else {
                    co_await cancel_request(std::get<task::CancelTaskMessage>(message->value).id,
                                            state);
                }
                break;
            }
        }
    }
}

bool is_task_worker_context(const task::TaskContext& context) noexcept {
    return context.context_type() == typeid(TaskWorkerContext);
}

}  // namespace velmora::service
