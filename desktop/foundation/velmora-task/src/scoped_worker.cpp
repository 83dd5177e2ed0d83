#include "velmora/task/scoped_worker.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"

namespace velmora::task {
namespace {

using runtime::Task;
using WorkerPtr = std::shared_ptr<TaskWorker>;

constexpr std::string_view kTarget = kScopedWorkerTarget;

struct LoopState {
    std::shared_ptr<TaskWorkerSpawner> spawner;
    std::vector<WorkerPtr> pool;
    runtime::Receiver<std::monostate> notifications;
    runtime::CancellationToken token;
    std::shared_ptr<RequestList> requests;
    runtime::Sender<std::monostate> notify;
    runtime::Clock* clock = nullptr;
};

// Delivers the worker's outcome, wakes the loop and lets the entry go.
Task<void> run_assigned(std::string kind, WorkerPtr worker, TaskRequestPtr request,
                        runtime::Sender<std::monostate> notify, runtime::CancellationToken done,
                        std::shared_ptr<RequestList> requests,
                        runtime::OneshotSender<TaskOutcome> result) {
    const TaskRequestId id = request->id;
    TaskOutcome outcome = co_await worker->run(std::move(request));
    Status delivered = result.send(std::move(outcome));
    if (!delivered.ok()) log::error(kTarget, "Failed to send result to request: {}", kind);
    Status notified = co_await notify.send({});
    if (!notified.ok()) log::error(kTarget, "Failed to notify worker: {}", kind);
    done.cancel();
    auto list = co_await requests->lock();
    list->remove_if([id](const RequestEntry& e) { return e.request->id == id; });
}

// Passes a cancel of the entry on to its worker, once, unless the run ends first.
Task<void> watch_cancel(WorkerPtr worker, TaskRequestId id, runtime::CancellationToken done,
                        runtime::CancellationToken cancellation) {
    auto event = co_await runtime::select(done.on_cancelled(), cancellation.on_cancelled());
    if (event.index() == 0) co_return;
    Status cancelled = co_await worker->cancel(id);
    if (!cancelled.ok())
        log::warn(kTarget, "Failed to cancel task worker: {}", cancelled.error().message());
}

// Gives at most one queued request to a worker.
Task<Status> request_pass(LoopState& s) {
    auto list = co_await s.requests->lock();
    // A request cancelled while still queued never reaches a worker.
    for (auto it = list->begin(); it != list->end();) {
        if (!it->started && it->cancellation.is_cancelled()) {
            if (it->result) (void)it->result->send(TaskError::cancelled());
            it = list->erase(it);
        } else {
            ++it;
        }
    }
    std::vector<RequestEntry*> queued;
    for (auto& entry : *list) {
        if (!entry.started) queued.push_back(&entry);
    }
    std::stable_sort(queued.begin(), queued.end(),
                     [](const RequestEntry* a, const RequestEntry* b) {
                         return priority_weight(a->priority) > priority_weight(b->priority);
                     });
    for (RequestEntry* entry : queued) {
        const TaskRequest& request = *entry->request;
        // A worker whose process has ended counts for nothing.
        std::size_t live = 0, same_affinity = 0;
        for (const auto& worker : s.pool) {
            if (worker->has_ended()) continue;
            ++live;
            if (worker->matches(request)) ++same_affinity;
        }
        WorkerPtr chosen;
        if (!request.poisonous) {
            for (const auto& worker : s.pool) {
                if (worker->has_ended()) continue;
                bool busy = co_await worker->is_busy();
                if (!busy && worker->matches(request)) {
                    chosen = worker;
                    break;
                }
            }
        }
        if (!chosen) {
            if (same_affinity >= request.max_concurrency) continue;
            if (live >= kWorkerPoolLimit) co_return ok();
            auto spawned = co_await s.spawner->spawn(entry->request);
            if (!spawned.ok()) co_return std::move(spawned).error();
            chosen = std::move(*spawned);
            s.pool.push_back(chosen);
        }
        entry->started = true;
        runtime::CancellationToken done;
        if (!entry->result) co_return Err("Failed to take result sender from request entry");
        runtime::OneshotSender<TaskOutcome> result = std::move(*entry->result);
        entry->result.reset();
        runtime::spawn(run_assigned(request.kind, chosen, entry->request, s.notify, done,
                                    s.requests, std::move(result)));
        runtime::spawn(watch_cancel(chosen, request.id, done, entry->cancellation));
        co_return ok();
    }
    co_return ok();
}

Task<void> idle_sweep(LoopState& s) {
    const runtime::TimePoint now = s.clock->now();
    std::vector<WorkerPtr> kept;
    for (auto& worker : s.pool) {
        bool drop = worker->has_ended();
        if (!drop) {
            bool busy = co_await worker->is_busy();
            if (!busy) drop = now - co_await worker->last_used() > kIdleTimeout;
        }
        if (drop) {
            log::debug(kTarget, "Dropping task worker after inactivity period {}",
                       worker->describe());
        } else {
            kept.push_back(std::move(worker));
        }
    }
    s.pool = std::move(kept);
}

Task<void> worker_loop(LoopState s) {
    runtime::Interval sweep(kSweepPeriod, *s.clock);
    runtime::Interval dispatch(kDispatchPeriod, *s.clock);
    for (;;) {
        auto event = co_await runtime::select(s.notifications.on_recv(), dispatch.on_tick(),
                                              sweep.on_tick(), s.token.on_cancelled());
        if (event.index() == 3) break;
        if (event.index() == 2) {
            co_await idle_sweep(s);
            continue;
        }
        Status pass = co_await request_pass(s);
        if (!pass.ok())
            log::error(kTarget, "Failed to handle scoped worker request: {}",
                       pass.error().message());
    }
}

}  // namespace

ScopedWorkerExecutor::ScopedWorkerExecutor(std::shared_ptr<TaskWorkerSpawner> spawner,
                                           std::shared_ptr<TaskKindFilter> filter,
                                           runtime::Clock& clock)
    : filter_(std::move(filter)), requests_(std::make_shared<RequestList>()) {
    auto notifications = runtime::channel<std::monostate>(kNotificationCapacity);
    notify_ = notifications.sender;
    LoopState state{std::move(spawner),
                    {},
                    std::move(notifications.receiver),
                    token_,
                    requests_,
                    std::move(notifications.sender),
                    &clock};
    runtime::spawn(worker_loop(std::move(state)));
}

ScopedWorkerExecutor::~ScopedWorkerExecutor() {
    token_.cancel();
}

bool ScopedWorkerExecutor::supports(const TaskRequest& request) const {
    return filter_->supports(request);
}

Task<TaskOutcome> ScopedWorkerExecutor::run(TaskRequestPtr request) {
    std::shared_ptr<RequestList> requests = requests_;
    runtime::Sender<std::monostate> notify = notify_;
    auto outcome = runtime::oneshot<TaskOutcome>();
    {
        auto list = co_await requests->lock();
        const TaskPriority priority = request->priority;
        list->push_back(
            RequestEntry{std::move(outcome.sender), std::move(request), {}, false, priority});
    }
    Status notified = co_await notify.send({});
    if (!notified.ok())
        co_return TaskError::other("Failed to notify worker: " + notified.error().message());
    auto received = co_await outcome.receiver;
    if (!received.ok()) {
        co_return TaskError::other("Failed to receive result from worker: " +
                                   received.error().message());
    }
    co_return std::move(*received);
}

Task<TaskStatus> ScopedWorkerExecutor::raise_priority(TaskRequestId id, TaskPriority priority) {
    std::shared_ptr<RequestList> requests = requests_;
    auto list = co_await requests->lock();
    for (auto& entry : *list) {
        if (entry.request->id == id &&
            priority_weight(entry.priority) < priority_weight(priority)) {
            entry.priority = priority;
            break;
        }
    }
    co_return std::nullopt;
}

Task<Status> ScopedWorkerExecutor::cancel(TaskRequestId id) {
    std::shared_ptr<RequestList> requests = requests_;
    auto list = co_await requests->lock();
    for (auto& entry : *list) {
        if (entry.request->id == id) entry.cancellation.cancel();
    }
    co_return ok();
}

}  // namespace velmora::task
