#pragma once

#include <chrono>

#include "velmora/runtime/task.hpp"

namespace velmora::ipc {

// Waits on a timer of the calling task's run time.
runtime::Task<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace velmora::ipc
