#pragma once

// The interfaces between the parts that run a request in the main process: the task manager
// talks to a backend and to the result cache; the scoped worker executor (the backend) talks to
// workers, to the spawner that starts them and to the filter of the kinds it can run.

#include <optional>
#include <string>
#include <variant>

#include "velmora/base/result.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/task/executor.hpp"
#include "velmora/task/model.hpp"
#include "velmora/task/request.hpp"

namespace velmora::task {

inline bool outcome_ok(const TaskOutcome& o) noexcept {
    return o.index() == 0;
}

// Success (empty) or the task error of a priority raise.
using TaskStatus = std::optional<TaskError>;

// Where results outlive their run, keyed by the request hash. None of the operations fails
// towards the caller: the cache logs its own trouble and answers a miss.
class TaskResultCache {
public:
    virtual ~TaskResultCache() = default;
    virtual runtime::Task<TaskResultPtr> get(std::string key) = 0;
    virtual runtime::Task<void> set(std::string key, TaskResultPtr value) = 0;
    virtual runtime::Task<void> remove(std::string key) = 0;
};

// Runs requests for the task manager.
class TaskBackend {
public:
    virtual ~TaskBackend() = default;
    virtual bool supports(const TaskRequest& request) const = 0;
    virtual runtime::Task<TaskOutcome> run(TaskRequestPtr request) = 0;
    virtual runtime::Task<TaskStatus> raise_priority(TaskRequestId id, TaskPriority priority) = 0;
    virtual runtime::Task<Status> cancel(TaskRequestId id) = 0;
};

class TaskKindFilter {
public:
    virtual ~TaskKindFilter() = default;
    virtual bool supports(const TaskRequest& request) const = 0;
};

// One worker of one affinity: runs one request at a time.
class TaskWorker {
public:
    virtual ~TaskWorker() = default;
    virtual std::string describe() const = 0;
    // The request's affinity equals the worker's.
    virtual bool matches(const TaskRequest& request) const = 0;
    // True while a run holds the worker; answers at once.
    virtual runtime::Task<bool> is_busy() = 0;
    // When the worker last finished a run (its creation before the first).
    virtual runtime::Task<runtime::TimePoint> last_used() = 0;
    virtual runtime::Task<TaskOutcome> run(TaskRequestPtr request) = 0;
    virtual runtime::Task<Status> cancel(TaskRequestId id) = 0;
    // The worker can never answer again (its process has ended): it is given no more requests.
    virtual bool has_ended() const = 0;
};

class TaskWorkerSpawner {
public:
    virtual ~TaskWorkerSpawner() = default;
    // A new worker for the request's affinity.
    virtual runtime::Task<Result<std::shared_ptr<TaskWorker>>> spawn(TaskRequestPtr request) = 0;
};

}  // namespace velmora::task
