#pragma once

// A task request: one immutable value naming the kind of work, owning its arguments, carrying
// the hash that identifies equal work, its priority and the scheduling settings of its kind.
// Built once, then shared.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "velmora/base/result.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/runtime/sync.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/task/model.hpp"
#include "velmora/task/payload.hpp"
#include "velmora/task/payloads.hpp"

namespace velmora::task {

struct TaskRequest {
    TaskRequestId id = 0;
    std::string kind;
    TaskArgsPtr args;
    std::string hash;
    TaskPriority priority = TaskPriority::Normal;
    bool poisonous = false;
    std::uint64_t max_concurrency = 0;
};

using TaskRequestPtr = std::shared_ptr<const TaskRequest>;

// "[kind=K, id=N, priority=P, hash=H]"
std::string format_request(const TaskRequest& request);

// The hash of `args` under `kind`: BLAKE3 of "<kind>:<content hash>"; fails when the arguments
// cannot be written as JSON.
Result<std::string> compute_request_hash(std::string_view kind, const TaskArgs& args);

// The JSON object with every key in byte order: args (tagged), hash, id, kind, max_concurrency,
// poisonous, priority. Fails when the arguments cannot be written.
Status write(json::Writer& w, const TaskRequest& request);
Result<std::string> request_to_text(const TaskRequest& request);

// An object (keys in any order, unknown keys ignored, each of the seven required once) or an
// array of the seven values in field order.
bool read(json::Reader& r, TaskRequestPtr& out);
Result<TaskRequestPtr> request_from_text(std::string_view text);

// The id counter of one task manager: ids start at 1 and rise by one in the order in which the
// lock is granted.
class TaskRequestIdCounter {
public:
    runtime::Task<TaskRequestId> next();

private:
    runtime::Mutex<TaskRequestId> last_;
};

inline runtime::Task<TaskRequestId> next_task_request_id(TaskRequestIdCounter& counter) {
    return counter.next();
}

// Builds a request of `kind`: the hash first (a failure uses no id), then the id, then the
// kind's settings.
runtime::Task<Result<TaskRequestPtr>> build_task_request(TaskRequestIdCounter& counter,
                                                         std::string kind, TaskArgsPtr args,
                                                         TaskPriority priority);

// The same for a typed argument record, whose kind it knows.
template <typename A>
runtime::Task<Result<TaskRequestPtr>> build_task_request(TaskRequestIdCounter& counter, A args,
                                                         TaskPriority priority) {
    return build_task_request(counter, std::string(PayloadTraits<A>::kind),
                              make_args(std::move(args)), priority);
}

}  // namespace velmora::task
