#pragma once

// The executor table of this program: one entry per task kind, in a fixed order.

#include <span>
#include <string_view>

#include "velmora/task/executor.hpp"

namespace velmora::tasks {

// The thirteen entries, built on first use and kept for the life of the process.
std::span<const task::ExecutorEntry> executor_table();

// The first entry whose name is exactly `kind`.
const task::ExecutorEntry* find_executor(std::string_view kind);
// Whether a request of `kind` can run at all.
bool supports_task_kind(std::string_view kind);

}  // namespace velmora::tasks
