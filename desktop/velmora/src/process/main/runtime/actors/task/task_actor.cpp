#include "process/main/runtime/actors/task/task_actor.hpp"

#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/task/scoped_worker.hpp"

namespace velmora::task_actor {
namespace {

using runtime::Task;
using store::CommandKind;
using store::GenericCommand;

constexpr std::string_view kTarget = kTaskActorTarget;

void offer(const runtime::Sender<GenericCommand>& commands, CommandKind kind,
           std::string_view what) {
    GenericCommand command{std::move(kind), std::nullopt, {}, {}, {}};
    switch (commands.try_send(std::move(command))) {
        case runtime::TrySend::Sent:
            break;
        case runtime::TrySend::Full:
            log::warn(kTarget, "Failed to send running task {} command: Full(..)", what);
            break;
        case runtime::TrySend::Closed:
            log::warn(kTarget, "Failed to send running task {} command: Closed(..)", what);
            break;
    }
}

// Erases the entries whose receivers have all gone; the caller holds the lock.
void prune(Subscriptions& s) {
    std::erase_if(s.table, [](const auto& entry) { return entry.second.receiver_count() == 0; });
}

Task<void> forward_updates(runtime::Receiver<TaskUpdatePair> updates,
                           std::shared_ptr<Subscriptions> subscriptions) {
    while (auto pair = co_await updates.recv()) {
        std::lock_guard lock(subscriptions->mutex);
        auto it = subscriptions->table.find(pair->first);
        if (it == subscriptions->table.end()) continue;
        if (!pair->second) {
            subscriptions->table.erase(it);
            continue;
        }
        if (!it->second.send(std::move(pair->second)).ok()) {
            log::warn(kTarget, "Failed to send task update to subscription");
            subscriptions->table.erase(it);
        }
    }
    log::debug(kTarget, "Task actor updates channel closed");
}

}  // namespace

TaskActorHandle::RunningTaskGuard::RunningTaskGuard(task::TaskRequestPtr request,
                                                    runtime::Sender<GenericCommand> commands,
                                                    std::shared_ptr<Subscriptions> subscriptions)
    : request_(std::move(request)),
      commands_(std::move(commands)),
      subscriptions_(std::move(subscriptions)) {
    store::RunningTask running{std::to_string(request_->id), request_->kind};
    offer(commands_, CommandKind::make_running_task_create({std::move(running)}), "create");
}

TaskActorHandle::RunningTaskGuard::~RunningTaskGuard() {
    {
        std::lock_guard lock(subscriptions_->mutex);
        if (close_subscription_) subscriptions_->table.erase(request_->id);
        subscriptions_->open.erase(request_->id);
    }
    offer(commands_, CommandKind::make_running_task_remove({std::to_string(request_->id)}),
          "remove");
}

Result<task::TaskRequestPtr> TaskActorHandle::create_task_request_with_id(
    task::TaskRequestId id, std::string kind, task::TaskArgsPtr args,
    task::TaskPriority priority) const {
    auto hash = task::compute_request_hash(kind, *args);
    if (!hash.ok()) return std::move(hash).error();
    auto request = std::make_shared<task::TaskRequest>();
    request->id = id;
    request->kind = std::move(kind);
    request->args = std::move(args);
    request->hash = std::move(*hash);
    request->priority = priority;
    if (const auto* info = task::find_task_kind(request->kind)) {
        request->max_concurrency = info->max_concurrency;
        request->poisonous = info->poisonous;
    }
    return track(task::TaskRequestPtr(std::move(request)));
}

task::TaskRequestPtr TaskActorHandle::track(task::TaskRequestPtr request) const {
    const task::TaskRequestId id = request->id;
    {
        std::lock_guard lock(subscriptions_->mutex);
        subscriptions_->open.insert(id);
    }
    const task::TaskRequest* raw = request.get();
    std::weak_ptr<Subscriptions> subscriptions = subscriptions_;
    return task::TaskRequestPtr(
        raw, [request = std::move(request), subscriptions, id](const task::TaskRequest*) mutable {
            if (auto s = subscriptions.lock()) {
                std::lock_guard lock(s->mutex);
                s->table.erase(id);
                s->open.erase(id);
            }
            request.reset();
        });
}

Task<runtime::BroadcastReceiver<task::TaskUpdatePtr>> TaskActorHandle::subscribe_task_updates(
    task::TaskRequestId id) const {
    auto subscriptions = subscriptions_;
    std::lock_guard lock(subscriptions->mutex);
    prune(*subscriptions);
    if (auto it = subscriptions->table.find(id); it != subscriptions->table.end()) {
        co_return it->second.subscribe();
    }
    auto channel = runtime::broadcast<task::TaskUpdatePtr>(kSubscriptionCapacity);
    // Neither created nor running: nothing will ever be sent.
    if (subscriptions->open.contains(id))
        subscriptions->table.emplace(id, std::move(channel.sender));
    co_return std::move(channel.receiver);
}

Result<TaskActorHandle> create_task_actor(TaskActorContext context,
                                          std::span<const task::ExecutorEntry> table,
                                          runtime::Clock& clock) {
    auto updates = runtime::channel<TaskUpdatePair>(kTaskUpdateCapacity);
    auto spawner =
        std::make_shared<ProcessTaskWorkerSpawner>(std::move(context.ipc), updates.sender, table);
    auto filter = std::make_shared<TableKindFilter>(table);
    std::shared_ptr<task::TaskBackend> backend =
        std::make_shared<task::ScopedWorkerExecutor>(std::move(spawner), std::move(filter), clock);
    task::TaskManager manager(std::move(context.cache), {std::move(backend)});
    auto subscriptions = std::make_shared<Subscriptions>();
    runtime::spawn(forward_updates(std::move(updates.receiver), subscriptions));
    return TaskActorHandle(std::move(manager), std::move(subscriptions),
                           std::move(context.commands), std::move(updates.sender));
}

TaskActorHandle create_task_actor_over(
    std::function<std::shared_ptr<task::TaskBackend>(TaskUpdateSender)> make_backend,
    runtime::Sender<GenericCommand> commands) {
    auto updates = runtime::channel<TaskUpdatePair>(kTaskUpdateCapacity);
    task::TaskManager manager(nullptr, {make_backend(updates.sender)});
    auto subscriptions = std::make_shared<Subscriptions>();
    runtime::spawn(forward_updates(std::move(updates.receiver), subscriptions));
    return TaskActorHandle(std::move(manager), std::move(subscriptions), std::move(commands),
                           std::move(updates.sender));
}

}  // namespace velmora::task_actor
