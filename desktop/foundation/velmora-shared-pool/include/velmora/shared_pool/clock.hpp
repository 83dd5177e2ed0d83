#pragma once

#include <chrono>
#include <functional>

namespace velmora::shared_pool {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// The monotonic clock the pools read for their hold and idle times. Empty means
// std::chrono::steady_clock; tests pass a clock of their own so that no test has to sleep.
using MonotonicClock = std::function<MonotonicInstant()>;

// Whole milliseconds from `since` to `now`, 0 when `now` is earlier.
inline std::uint64_t elapsed_ms(MonotonicInstant since, MonotonicInstant now) {
    if (now <= since) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

}  // namespace velmora::shared_pool
