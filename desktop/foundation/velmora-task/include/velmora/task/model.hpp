#pragma once

// The small types every background task is made of: request ids, priorities, the error a task
// ends with, the table of task kinds and the request hash that identifies equal work.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/base/error.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::task {

using TaskRequestId = std::uint64_t;

enum class TaskPriority : std::uint8_t {
    Critical = 0,
    High = 1,
    Normal = 2,
    Low = 3,
    Background = 4
};

// 5 for Critical down to 1 for Background; a greater weight is more urgent.
constexpr unsigned priority_weight(TaskPriority p) {
    return 5u - static_cast<unsigned>(p);
}

// Replaces `current` only with a more urgent priority; a priority is never lowered.
constexpr void raise_priority(TaskPriority& current, TaskPriority to) {
    if (priority_weight(to) > priority_weight(current)) current = to;
}

std::string_view priority_name(TaskPriority p);

void write(json::Writer& w, TaskPriority p);
// The name as a string, or a one-key object keyed by the name.
bool read(json::Reader& r, TaskPriority& out);

// Why a request ended without a result.
struct TaskError {
    enum class Kind : std::uint8_t { Cancelled, Busy, Crashed, Other };
    Kind kind = Kind::Cancelled;
    std::string message;  // Other only

    static TaskError cancelled() { return {Kind::Cancelled, {}}; }
    static TaskError busy() { return {Kind::Busy, {}}; }
    static TaskError crashed() { return {Kind::Crashed, {}}; }
    static TaskError other(std::string message) { return {Kind::Other, std::move(message)}; }

    // "cancelled", "busy", "crashed", or "other " followed by the message.
    std::string display() const;
    Error to_error() const { return Error(display()); }

    friend bool operator==(const TaskError&, const TaskError&) = default;
};

void write(json::Writer& w, const TaskError& e);
bool read(json::Reader& r, TaskError& out);

// The settings a kind's requests are built with.
struct TaskKindInfo {
    std::string_view kind;
    std::uint64_t max_concurrency;
    bool poisonous;
};

// The thirteen kinds, in table order.
const std::vector<TaskKindInfo>& task_kinds();
const TaskKindInfo* find_task_kind(std::string_view kind);

// The hash of one request: BLAKE3 of "<kind>:<hex BLAKE3 of the compact JSON arguments>",
// as 64 lowercase hexadecimal characters.
std::string compute_request_hash(std::string_view kind, std::string_view compact_args_json);

// "[kind=K, id=N, priority=P, hash=H]"
std::string format_request(std::string_view kind, TaskRequestId id, TaskPriority priority,
                           std::string_view hash);

// A map of copies of the pairs; a later pair replaces an earlier one with the same key.
std::map<std::string, std::string> build_string_pair_map(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// The top-level message only, without its causes.
std::string error_to_message(Error error);

}  // namespace velmora::task
