#pragma once

// The task actor: the door through which the other actors get background work done. A shared
// handle without a loop of its own: it builds requests, shows every running request in the
// store, runs requests through the task manager (whose only backend is the scoped worker
// executor over task-worker processes) and passes progress on to the subscribers of a request.

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "process/main/runtime/actors/task/process_worker.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/sync.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/task/manager.hpp"
#include "velmora/task/payloads.hpp"

namespace velmora::task_actor {

inline constexpr std::string_view kTaskActorTarget =
    "velmora::process::main::runtime::actors::task";
// Room of the channel from the workers to the update forwarder, and of each request's broadcast.
inline constexpr std::size_t kTaskUpdateCapacity = 16;
inline constexpr std::size_t kSubscriptionCapacity = 16;

// The result and update records of each kind's argument record.
template <typename A>
struct TaskTypes;
#define VELMORA_TASK_TYPES(NAME)               \
    template <>                                \
    struct TaskTypes<task::NAME##TaskArgs> {   \
        using Result = task::NAME##TaskResult; \
        using Update = task::NAME##TaskUpdate; \
    };
VELMORA_TASK_TYPES(ExportVideo)
VELMORA_TASK_TYPES(ExportRecordings)
VELMORA_TASK_TYPES(ExportTimeline)
VELMORA_TASK_TYPES(DevExportRenderTimeline)
VELMORA_TASK_TYPES(ImportMedia)
VELMORA_TASK_TYPES(TranscribeMedia)
VELMORA_TASK_TYPES(RecoverMedia)
VELMORA_TASK_TYPES(ComputeThumbnail)
VELMORA_TASK_TYPES(ComputeWaveform)
VELMORA_TASK_TYPES(SourceThumbnail)
VELMORA_TASK_TYPES(ReadDiskStats)
VELMORA_TASK_TYPES(CheckPermissions)
VELMORA_TASK_TYPES(RequestPermissions)
#undef VELMORA_TASK_TYPES

// "velmora::tasks::<kind>::<Name>Task", the name of the task type of argument record A
// ("<Name>TaskArgs").
template <typename A>
std::string task_type_name() {
    std::string_view record = task::PayloadTraits<A>::name;
    record.remove_suffix(std::string_view("Args").size());
    std::string name = "velmora::tasks::";
    name += task::PayloadTraits<A>::kind;
    name += "::";
    name += record;
    return name;
}

// The update as a copy of the kind's update record, or "update is not of type <task
// type>::Update".
template <typename A>
Result<typename TaskTypes<A>::Update> check_task_update(task::TaskUpdatePtr update) {
    using U = typename TaskTypes<A>::Update;
    const U* record = update ? update->template as<U>() : nullptr;
    if (record == nullptr) {
        return Err("update is not of type " + task_type_name<A>() + "::Update");
    }
    return U(*record);
}

// The update broadcast of each subscribed request, and the requests that may still run: those
// created and neither released nor run to their end. A plain lock: it is held for one lookup and
// a send that never waits, and the release of a request takes it from a destructor.
struct Subscriptions {
    std::mutex mutex;
    std::unordered_map<task::TaskRequestId, runtime::BroadcastSender<task::TaskUpdatePtr>> table;
    std::unordered_set<task::TaskRequestId> open;
};

struct TaskActorContext {
    // Where task-worker processes connect back to.
    ipc::IpcManager ipc;
    // The result cache; none: no cache reads or writes.
    std::shared_ptr<task::TaskResultCache> cache;
    runtime::Sender<store::GenericCommand> commands;
};

class TaskActorHandle {
public:
    TaskActorHandle(task::TaskManager manager, std::shared_ptr<Subscriptions> subscriptions,
                    runtime::Sender<store::GenericCommand> commands, TaskUpdateSender updates)
        : manager_(std::move(manager)),
          subscriptions_(std::move(subscriptions)),
          commands_(std::move(commands)),
          updates_(std::move(updates)) {}

    template <typename A>
    runtime::Task<Result<task::TaskRequestPtr>> create_task_request(
        A args, task::TaskPriority priority) const {
        auto manager = manager_;
        // Built outside the co_await: g++ 12 destroys a by-value argument made inside one twice.
        auto creating = manager.create_request(std::move(args), priority);
        auto request = co_await std::move(creating);
        if (!request.ok()) co_return std::move(request).error();
        co_return track(std::move(*request));
    }

    // A request of the record's kind under an id taken earlier from `manager().next_request_id()`,
    // for a caller that names the work before its arguments are known.
    template <typename A>
    Result<task::TaskRequestPtr> create_task_request_with_id(task::TaskRequestId id, A args,
                                                             task::TaskPriority priority) const {
        return create_task_request_with_id(id, std::string(task::PayloadTraits<A>::kind),
                                           task::make_args(std::move(args)), priority);
    }
    Result<task::TaskRequestPtr> create_task_request_with_id(task::TaskRequestId id,
                                                             std::string kind,
                                                             task::TaskArgsPtr args,
                                                             task::TaskPriority priority) const;

    // Every update of the request from now on; closed once its run has ended. An id that is
    // neither created nor running gives a receiver that is closed already.
    runtime::Task<runtime::BroadcastReceiver<task::TaskUpdatePtr>> subscribe_task_updates(
        task::TaskRequestId id) const;

    // Shows the request in the store while it runs (also when answered from the cache or by a
    // running duplicate) and closes its subscriptions when it ends.
    template <typename A>
    runtime::Task<task::TaskRunResult<std::shared_ptr<const typename TaskTypes<A>::Result>>>
    run_task(task::TaskRequestPtr request) const {
        auto manager = manager_;
        auto updates = updates_;
        RunningTaskGuard running(request, commands_, subscriptions_);
        auto result = co_await manager.template run<typename TaskTypes<A>::Result>(request);
        // The subscription closes behind the updates already on their way to the forwarder.
        TaskUpdatePair close{request->id, nullptr};
        Status queued = co_await updates.send(std::move(close));
        if (queued.ok()) running.leave_subscription();
        co_return result;
    }

    // Cancels the execution the request started ("Task not found: <id>" when none runs).
    runtime::Task<Status> cancel_task(task::TaskRequestId id) const { return manager_.cancel(id); }

    const task::TaskManager& manager() const noexcept { return manager_; }

private:
    // Sends "running_task.create" when made; on every way out of the run closes the request's
    // subscription and sends "running_task.remove".
    class RunningTaskGuard {
    public:
        RunningTaskGuard(task::TaskRequestPtr request,
                         runtime::Sender<store::GenericCommand> commands,
                         std::shared_ptr<Subscriptions> subscriptions);
        RunningTaskGuard(const RunningTaskGuard&) = delete;
        RunningTaskGuard& operator=(const RunningTaskGuard&) = delete;
        ~RunningTaskGuard();
        // The forwarder closes the subscription.
        void leave_subscription() noexcept { close_subscription_ = false; }

    private:
        bool close_subscription_ = true;
        task::TaskRequestPtr request_;
        runtime::Sender<store::GenericCommand> commands_;
        std::shared_ptr<Subscriptions> subscriptions_;
    };

    // The request as handed out: releasing its last copy unregisters it.
    task::TaskRequestPtr track(task::TaskRequestPtr request) const;

    task::TaskManager manager_;
    std::shared_ptr<Subscriptions> subscriptions_;
    runtime::Sender<store::GenericCommand> commands_;
    // The forwarder's own channel: a null update closes the request's subscription.
    TaskUpdateSender updates_;
};

// Builds the executor over task-worker processes running the kinds of `table`, the manager over
// it, and starts the update forwarder; must be called inside the run time that runs them.
Result<TaskActorHandle> create_task_actor(TaskActorContext context,
                                          std::span<const task::ExecutorEntry> table,
                                          runtime::Clock& clock = runtime::steady_clock());

// The same over a backend of the caller's (tests of the actors that use this one): the manager
// has no result cache; the backend posts its updates on the sender it is given.
TaskActorHandle create_task_actor_over(
    std::function<std::shared_ptr<task::TaskBackend>(TaskUpdateSender)> make_backend,
    runtime::Sender<store::GenericCommand> commands);

}  // namespace velmora::task_actor
