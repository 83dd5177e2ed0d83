#pragma once

// The backend that runs every request on a worker of the request's affinity: it queues the
// requests, keeps a pool of workers (started on demand, at most eight, dropped once idle for
// more than a second) and gives each queued request, most urgent first, to an idle worker that
// matches it or to a newly started one.

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/sync.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/task/backend.hpp"

namespace velmora::task {

inline constexpr std::string_view kScopedWorkerTarget = "velmora_task::executor::scoped_worker";
inline constexpr std::size_t kNotificationCapacity = 8;
// A new worker is started only while the pool holds fewer than this many.
inline constexpr std::size_t kWorkerPoolLimit = 8;
inline constexpr std::chrono::seconds kDispatchPeriod{1};
inline constexpr std::chrono::seconds kSweepPeriod{1};
// An idle worker last used longer ago than this is dropped.
inline constexpr std::chrono::seconds kIdleTimeout{1};

struct RequestEntry {
    // Present until the entry is given to a worker.
    std::optional<runtime::OneshotSender<TaskOutcome>> result;
    TaskRequestPtr request;
    runtime::CancellationToken cancellation;
    bool started = false;
    // The request's priority, raised here; the request's own never changes.
    TaskPriority priority = TaskPriority::Normal;
};

using RequestList = runtime::Mutex<std::list<RequestEntry>>;

class ScopedWorkerExecutor final : public TaskBackend {
public:
    // Starts the worker loop on the current run time (so it must be called inside one); its ticks
    // come from `clock`, which must outlive the loop.
    ScopedWorkerExecutor(std::shared_ptr<TaskWorkerSpawner> spawner,
                         std::shared_ptr<TaskKindFilter> filter,
                         runtime::Clock& clock = runtime::steady_clock());
    // Ends the worker loop at its next wait; runs already given to workers go on.
    ~ScopedWorkerExecutor() override;
    ScopedWorkerExecutor(const ScopedWorkerExecutor&) = delete;
    ScopedWorkerExecutor& operator=(const ScopedWorkerExecutor&) = delete;

    bool supports(const TaskRequest& request) const override;
    runtime::Task<TaskOutcome> run(TaskRequestPtr request) override;
    runtime::Task<TaskStatus> raise_priority(TaskRequestId id, TaskPriority priority) override;
    runtime::Task<Status> cancel(TaskRequestId id) override;

private:
    std::shared_ptr<TaskKindFilter> filter_;
    std::shared_ptr<RequestList> requests_;
    runtime::Sender<std::monostate> notify_;
    runtime::CancellationToken token_;
};

}  // namespace velmora::task
