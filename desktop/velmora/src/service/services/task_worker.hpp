#pragma once

#include <span>

#include "service/services/sink.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/task/executor.hpp"
#include "velmora/task/protocol.hpp"

namespace velmora::service {

inline constexpr std::string_view kTaskWorkerTarget = "velmora::service::services::task_worker";
// Cancellations of requests not received yet that the worker remembers.
inline constexpr std::size_t kEarlyCancelMemory = 64;

// Runs the requests it receives, each as a task of its own, with the entry of `table` named by
// the request's kind; forwards their updates and sends one `TaskResult` per request received
// (after every update its task posted before it ended):
// the outcome, `Crashed` when the task threw, `Other` "Failed to find task for kind: K" for a
// kind the table lacks. `CancelTask` cancels any running request by id; one for an id not yet
// received is remembered (the last 64), and that request starts cancelled. Ends with success on
// `termination` or when the main messages end; with an error when a send fails.
// Whether a task context is the one this worker gives its requests (bodies that need the
// worker's process refuse any other).
bool is_task_worker_context(const task::TaskContext& context) noexcept;

runtime::Task<Status> run_task_worker_service(
    std::span<const task::ExecutorEntry> table,
    runtime::Receiver<task::TaskWorkerMainMessage> messages,
    MessageSink<task::TaskWorkerServiceMessage> send, runtime::CancellationToken termination);

}  // namespace velmora::service
