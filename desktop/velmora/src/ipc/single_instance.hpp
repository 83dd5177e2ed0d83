#pragma once

#include <optional>
#include <string>

#include "velmora/base/result.hpp"
#include "velmora/named_lock/named_lock.hpp"

namespace velmora::app_ipc {

// The outcome of a main launch's claim on its execution scope: either this process is the main
// process and holds the guard until it shuts down, or the launch is over with an exit code.
struct SingleInstance {
    std::optional<named_lock::NamedLockGuard> guard;
    std::optional<int> exit_code;
};

// Takes the single-instance lock "velmora-single-instance-<scope>" without waiting. Another main
// process holds it: the project path and deep link are handed to that process (exit code 0, or
// 3 when the hand-off fails). Any other lock failure gives exit code 2. A lock that cannot be
// created is a fatal start-up failure.
Result<SingleInstance> claim_single_instance(const std::optional<std::string>& project_path,
                                             const std::optional<std::string>& deep_link);

}  // namespace velmora::app_ipc
