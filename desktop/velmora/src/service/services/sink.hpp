#pragma once

#include <functional>

#include "velmora/base/result.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::service {

// Where a service handler sends its messages: the IPC client in a service process, a queue in
// tests. Completes once the message is queued; fails when it cannot be.
template <typename M>
using MessageSink = std::function<runtime::Task<Status>(M)>;

}  // namespace velmora::service
