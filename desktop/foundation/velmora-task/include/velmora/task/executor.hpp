#pragma once

// What runs a request inside a task worker: the context a running task talks through, the
// outcome it ends with, and the executor entries that recover a kind's typed arguments from a
// request and run the kind's executor.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>

#include "velmora/base/result.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/task/model.hpp"
#include "velmora/task/payloads.hpp"
#include "velmora/task/request.hpp"

namespace velmora::task {

// What a running task gets from the process that runs it.
class TaskContext {
public:
    virtual ~TaskContext() = default;
    // Cancelled when the request is cancelled.
    virtual runtime::CancellationToken cancellation_token() const = 0;
    // Sends one update of this request; fails once updates can no longer be sent.
    virtual runtime::Task<Status> post_update(TaskUpdatePtr update) = 0;
    // The exact type of the context, for executors that need one particular context.
    virtual const std::type_info& context_type() const noexcept = 0;

    template <typename C>
    C* as() noexcept {
        return context_type() == typeid(C) ? static_cast<C*>(this) : nullptr;
    }
};

using TaskContextPtr = std::shared_ptr<TaskContext>;

// How a request ends: a result, or why there is none.
using TaskOutcome = std::variant<TaskResultPtr, TaskError>;
// How a kind's executor ends: its own result record, or a task error.
template <typename R>
using ExecutorOutcome = std::variant<R, TaskError>;

// The entry operation of a request: does nothing until it is awaited.
using EntryFactory = std::function<runtime::Task<TaskOutcome>(TaskContextPtr, TaskRequestPtr)>;

struct ExecutorEntry {
    std::string_view name;
    EntryFactory factory;
    // Read only by the spawner of task workers, which refuses an entry without
    // `worker_process` whose `dev_flag` is set (no entry of the program's table is so).
    bool worker_process = true;
    bool dev_flag = false;
};

// The first entry whose name equals `kind` byte for byte; null when none does.
const ExecutorEntry* find_executor(std::span<const ExecutorEntry> table, std::string_view kind);

// "Invalid task arguments for task '<name>'"
std::string invalid_arguments_message(std::string_view name);

namespace detail {

template <typename A, typename R, typename Executor>
runtime::Task<TaskOutcome> run_entry(std::string_view name, Executor executor,
                                     TaskContextPtr context, TaskRequestPtr request) {
    const A* args = request && request->args ? request->args->as<A>() : nullptr;
    if (args == nullptr) {
        request.reset();
        context.reset();
        co_return TaskError::other(invalid_arguments_message(name));
    }
    ExecutorOutcome<R> outcome = co_await executor(*args, std::move(context));
    request.reset();
    if (auto* error = std::get_if<TaskError>(&outcome)) co_return std::move(*error);
    co_return TaskOutcome(make_result(std::get<R>(std::move(outcome))));
}

}  // namespace detail

// The entry of kind `name` whose executor takes an `A` (borrowed from the request) and the
// context, and ends with an `ExecutorOutcome<R>`.
template <typename A, typename R, typename Executor>
ExecutorEntry make_executor_entry(std::string_view name, Executor executor,
                                  bool worker_process = true, bool dev_flag = false) {
    EntryFactory factory = [name, executor](TaskContextPtr context, TaskRequestPtr request) {
        return detail::run_entry<A, R>(name, executor, std::move(context), std::move(request));
    };
    return {name, std::move(factory), worker_process, dev_flag};
}

}  // namespace velmora::task
