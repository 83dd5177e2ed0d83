#pragma once

// The task manager: turns a request into the typed result of its kind. It answers from the
// result cache where it can, lets a request whose hash equals that of a running execution wait
// for that execution (raising its priority when the newcomer is more urgent), hands other
// requests to the first backend that supports them and checks that what comes back has the
// kind's result type. Copies share one state.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/sync.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/task/backend.hpp"

namespace velmora::task {

inline constexpr std::string_view kManagerTarget = "velmora_task::manager";

// Why a run has no result: the message, and the task error itself when one ended the run (so a
// caller can tell a cancelled request from a failed one).
struct TaskFailure {
    std::string message;
    std::optional<TaskError> task_error;

    static TaskFailure of(TaskError e) {
        std::string text = e.display();
        return {std::move(text), std::move(e)};
    }
    bool is_cancelled() const noexcept {
        return task_error && task_error->kind == TaskError::Kind::Cancelled;
    }
    Error to_error() const { return Error(message); }
};

// A value of T or the failure of the run.
template <typename T>
class TaskRunResult {
public:
    TaskRunResult(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    TaskRunResult(TaskFailure failure) : data_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const noexcept { return data_.index() == 0; }
    T& operator*() { return std::get<0>(data_); }
    const T& operator*() const { return std::get<0>(data_); }
    T* operator->() { return &std::get<0>(data_); }
    const TaskFailure& failure() const { return std::get<1>(data_); }

private:
    std::variant<T, TaskFailure> data_;
};

// The result record of one kind, as a run-time type test.
struct ResultType {
    bool (*matches)(const TaskResultValue&) = nullptr;
};

template <typename R>
ResultType result_type() {
    return {[](const TaskResultValue& v) { return v.as<R>() != nullptr; }};
}

// "Executor returned a result of unexpected type for task <kind>" unless `value` is of `type`.
Result<TaskResultPtr> check_task_result(std::string_view kind, const ResultType& type,
                                        TaskResultPtr value);

// Kinds whose results are written to the result cache.
bool is_cacheable_kind(std::string_view kind);

class TaskManager {
public:
    TaskManager(std::shared_ptr<TaskResultCache> cache,
                std::vector<std::shared_ptr<TaskBackend>> backends);

    // 1, 2, 3, ... for this manager.
    runtime::Task<TaskRequestId> next_request_id() const;

    // A request of the record's kind: the hash, then an id of this manager, then the kind's
    // settings.
    template <typename A>
    runtime::Task<Result<TaskRequestPtr>> create_request(A args, TaskPriority priority) const {
        auto ids = ids_;
        // Built outside the co_await: g++ 12 destroys a by-value argument made inside one twice.
        auto building = build_task_request(*ids, std::move(args), priority);
        co_return co_await std::move(building);
    }

    // The result of `request`, checked against `type`: from the cache, from a running execution
    // of equal hash, or from a new execution.
    runtime::Task<TaskRunResult<TaskResultPtr>> run(TaskRequestPtr request, ResultType type) const;

    // The result record itself, sharing the result's ownership.
    template <typename R>
    runtime::Task<TaskRunResult<std::shared_ptr<const R>>> run(TaskRequestPtr request) const {
        auto raw = co_await run(std::move(request), result_type<R>());
        if (!raw.ok()) co_return raw.failure();
        const R* record = (*raw)->template as<R>();
        co_return std::shared_ptr<const R>(std::move(*raw), record);
    }

    // Cancels the execution that the request with `id` started; "Task not found: <id>" when
    // none did.
    runtime::Task<Status> cancel(TaskRequestId id) const;

    // How many executions are running, and how many requests have joined the one of `hash`
    // (tests).
    runtime::Task<std::size_t> in_flight_count() const;
    runtime::Task<std::size_t> joined_count(std::string hash) const;

    struct InFlightTask {
        std::shared_ptr<TaskBackend> backend;
        std::shared_ptr<runtime::Mutex<TaskResultPtr>> slot;
        TaskRequestId request_id = 0;
        TaskPriority priority = TaskPriority::Normal;
        std::size_t joined = 0;
    };
    using InFlightTable = runtime::Mutex<std::unordered_map<std::string, InFlightTask>>;

private:
    std::shared_ptr<TaskResultCache> cache_;
    std::shared_ptr<const std::vector<std::shared_ptr<TaskBackend>>> backends_;
    std::shared_ptr<TaskRequestIdCounter> ids_;
    std::shared_ptr<InFlightTable> in_flight_;
};

}  // namespace velmora::task
