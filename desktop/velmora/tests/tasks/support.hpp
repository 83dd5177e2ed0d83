#pragma once

// What the tests of the built-in bodies and of the executor table share: one run time, and a
// task context that keeps every update posted to it.

#include <typeinfo>
#include <utility>
#include <vector>

#include "../task_context.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/task/executor.hpp"

namespace velmora::tasks::testing {

using test_support::RecordingContext;

inline runtime::Runtime& rt() {
    static runtime::Runtime r({.worker_threads = 1});
    return r;
}

}  // namespace velmora::tasks::testing
