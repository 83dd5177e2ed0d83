#pragma once

// The messages between the main process and a task-worker service, as the JSON texts of
// `Payload` frames (every object's keys in byte order).

#include <string>
#include <string_view>
#include <variant>

#include "velmora/base/result.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/task/executor.hpp"
#include "velmora/task/request.hpp"

namespace velmora::task {

// Main process -> task worker: {"TaskRequest": request} or {"CancelTask": id}.
struct CancelTaskMessage {
    TaskRequestId id = 0;
};
struct TaskWorkerMainMessage {
    using CancelTask = CancelTaskMessage;
    std::variant<TaskRequestPtr, CancelTask> value;

    static TaskWorkerMainMessage request(TaskRequestPtr r) { return {std::move(r)}; }
    static TaskWorkerMainMessage cancel(TaskRequestId id) { return {CancelTask{id}}; }
};

// Task worker -> main process: {"TaskResult": {"request_id", "result": {"Ok": value} |
// {"Err": error}}} or {"TaskUpdate": {"request_id", "update"}}.
struct TaskUpdateMessage {
    TaskRequestId request_id = 0;
    TaskUpdatePtr update;
};
struct TaskResultMessage {
    TaskRequestId request_id = 0;
    TaskOutcome result;
};
struct TaskWorkerServiceMessage {
    using TaskUpdate = TaskUpdateMessage;
    using TaskResult = TaskResultMessage;
    std::variant<TaskResult, TaskUpdate> value;
};

Status write(json::Writer& w, const TaskWorkerMainMessage& m);
Status write(json::Writer& w, const TaskWorkerServiceMessage& m);
bool read(json::Reader& r, TaskWorkerMainMessage& out);
bool read(json::Reader& r, TaskWorkerServiceMessage& out);
// {"Ok": tagged result} or {"Err": task error}.
Status write_outcome(json::Writer& w, const TaskOutcome& outcome);
bool read_outcome(json::Reader& r, TaskOutcome& out);

// The writer a service handle calls, which has no failure path. A request whose arguments
// cannot be written is never built (its hash writes them first); should one come anyway, null is
// written, which the worker refuses to read.
void write_sorted(json::Writer& w, const TaskWorkerMainMessage& m);

Result<std::string> main_message_text(const TaskWorkerMainMessage& m);
Result<std::string> service_message_text(const TaskWorkerServiceMessage& m);
Result<TaskWorkerMainMessage> main_message_from_text(std::string_view text);
Result<TaskWorkerServiceMessage> service_message_from_text(std::string_view text);

}  // namespace velmora::task
