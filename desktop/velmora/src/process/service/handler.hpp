#pragma once

#include <span>
#include <string>

#include "velmora/base/result.hpp"
#include "velmora/ipc/port.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/task/executor.hpp"

namespace velmora::process::service_role {

// What only a sibling process or the platform can break (a connection that closes before the
// arguments arrive): thrown out of the service's run time and reported by the main thread as a
// fatal stop.
struct FatalStop {
    Error error;
};

// The body of a service process: connects back, registers its channel, waits for `Args`,
// chooses the service by name, starts the relay, sends `Ready` and runs the handler.
runtime::Task<Status> run_service_handler(ipc::IpcPort port, std::string service);
// The same with a task-worker service that runs the kinds of `task_kinds` (a test program's own
// instead of the program's executor table).
runtime::Task<Status> run_service_handler(ipc::IpcPort port, std::string service,
                                          std::span<const task::ExecutorEntry> task_kinds);

}  // namespace velmora::process::service_role
