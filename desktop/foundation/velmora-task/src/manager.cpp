#include "velmora/task/manager.hpp"

#include <string>

#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::task {
namespace {

using runtime::Task;
using Slot = runtime::Mutex<TaskResultPtr>;

Task<void> remove_entry(std::shared_ptr<TaskManager::InFlightTable> table, std::string hash,
                        std::shared_ptr<Slot> slot) {
    auto guard = co_await table->lock();
    auto it = guard->find(hash);
    if (it != guard->end() && it->second.slot == slot) guard->erase(it);
}

// Removes an execution's table entry on every way out of its run, the caller that stops
// waiting included: at once when the table is free, else by a task of its own.
class InFlightGuard {
public:
    InFlightGuard(std::shared_ptr<TaskManager::InFlightTable> table, std::string hash,
                  std::shared_ptr<Slot> slot, runtime::Executor executor)
        : table_(std::move(table)),
          hash_(std::move(hash)),
          slot_(std::move(slot)),
          executor_(executor) {}
    InFlightGuard(const InFlightGuard&) = delete;
    InFlightGuard& operator=(const InFlightGuard&) = delete;
    ~InFlightGuard() {
        if (!table_) return;
        if (auto guard = table_->try_lock()) {
            auto it = (*guard)->find(hash_);
            if (it != (*guard)->end() && it->second.slot == slot_) (*guard)->erase(it);
            return;
        }
        runtime::spawn(executor_,
                       remove_entry(std::move(table_), std::move(hash_), std::move(slot_)));
    }

    Task<void> remove() {
        auto table = std::move(table_);
        co_await remove_entry(std::move(table), hash_, slot_);
    }

private:
    std::shared_ptr<TaskManager::InFlightTable> table_;
    std::string hash_;
    std::shared_ptr<Slot> slot_;
    runtime::Executor executor_;
};

}  // namespace

Result<TaskResultPtr> check_task_result(std::string_view kind, const ResultType& type,
                                        TaskResultPtr value) {
    if (!value || !type.matches(*value)) {
        return Err("Executor returned a result of unexpected type for task " + std::string(kind));
    }
    return value;
}

bool is_cacheable_kind(std::string_view kind) {
    return kind == "compute_thumbnail" || kind == "compute_waveform";
}

TaskManager::TaskManager(std::shared_ptr<TaskResultCache> cache,
                         std::vector<std::shared_ptr<TaskBackend>> backends)
    : cache_(std::move(cache)),
      backends_(
          std::make_shared<const std::vector<std::shared_ptr<TaskBackend>>>(std::move(backends))),
      ids_(std::make_shared<TaskRequestIdCounter>()),
      in_flight_(std::make_shared<InFlightTable>()) {}

Task<TaskRequestId> TaskManager::next_request_id() const {
    auto ids = ids_;
    co_return co_await ids->next();
}

Task<TaskRunResult<TaskResultPtr>> TaskManager::run(TaskRequestPtr request, ResultType type) const {
    // Everything the run needs, so that it does not depend on this copy of the manager.
    std::shared_ptr<TaskResultCache> cache = cache_;
    auto backends = backends_;
    auto in_flight = in_flight_;
    const std::string& kind = request->kind;
    const std::string& hash = request->hash;

    if (cache) {
        TaskResultPtr cached = co_await cache->get(hash);
        if (cached) {
            auto checked = check_task_result(kind, type, std::move(cached));
            if (checked.ok()) co_return std::move(*checked);
            log::warn(kManagerTarget, "Cached task result is of unexpected type: {}",
                      checked.error().message());
            co_await cache->remove(hash);
        }
    }

    auto table = co_await in_flight->lock();
    auto found = table->find(hash);
    if (found != table->end()) {
        std::shared_ptr<Slot> slot = found->second.slot;
        ++found->second.joined;
        if (priority_weight(request->priority) > priority_weight(found->second.priority)) {
            std::shared_ptr<TaskBackend> backend = found->second.backend;
            TaskStatus raised =
                co_await backend->raise_priority(found->second.request_id, request->priority);
            if (raised) co_return TaskFailure::of(std::move(*raised));
        }
        table.unlock();
        auto stored = co_await slot->lock();
        if (*stored) {
            auto checked = check_task_result(kind, type, *stored);
            if (checked.ok()) co_return std::move(*checked);
            co_return TaskFailure{checked.error().message(), {}};
        }
        co_return TaskFailure{"Deduplicated task result failed " + kind, {}};
    }

    std::shared_ptr<TaskBackend> backend;
    for (const auto& candidate : *backends) {
        if (candidate->supports(*request)) {
            backend = candidate;
            break;
        }
    }
    if (!backend) co_return TaskFailure{"No executor found for task " + kind, {}};
    auto slot = std::make_shared<Slot>();
    auto result_slot = *slot->try_lock();
    table->emplace(hash, InFlightTask{backend, slot, request->id, request->priority, 0});
    table.unlock();
    runtime::Executor executor = co_await runtime::current_executor();
    InFlightGuard entry(in_flight, hash, slot, executor);

    TaskOutcome outcome = co_await backend->run(request);
    if (!outcome_ok(outcome)) {
        co_await entry.remove();
        result_slot.unlock();
        co_return TaskFailure::of(std::get<TaskError>(std::move(outcome)));
    }
    auto checked = check_task_result(kind, type, std::get<TaskResultPtr>(std::move(outcome)));
    if (!checked.ok()) {
        co_await entry.remove();
        result_slot.unlock();
        co_return TaskFailure{checked.error().message(), {}};
    }
    TaskResultPtr value = std::move(*checked);
    *result_slot = value;
    result_slot.unlock();
    co_await entry.remove();
    if (cache && is_cacheable_kind(kind)) co_await cache->set(hash, value);
    co_return value;
}

Task<Status> TaskManager::cancel(TaskRequestId id) const {
    auto in_flight = in_flight_;
    std::shared_ptr<TaskBackend> backend;
    {
        auto table = co_await in_flight->lock();
        for (const auto& [hash, entry] : *table) {
            if (entry.request_id == id) {
                backend = entry.backend;
                break;
            }
        }
    }
    if (!backend) co_return Err("Task not found: " + std::to_string(id));
    co_return co_await backend->cancel(id);
}

Task<std::size_t> TaskManager::in_flight_count() const {
    auto in_flight = in_flight_;
    auto table = co_await in_flight->lock();
    co_return table->size();
}

Task<std::size_t> TaskManager::joined_count(std::string hash) const {
    auto in_flight = in_flight_;
    auto table = co_await in_flight->lock();
    auto it = table->find(hash);
    co_return it == table->end() ? 0 : it->second.joined;
}

}  // namespace velmora::task
