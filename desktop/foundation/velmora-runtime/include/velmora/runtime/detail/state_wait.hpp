#pragma once

#include <atomic>
#include <mutex>

#include "velmora/runtime/detail/waiter.hpp"

namespace velmora::runtime::detail {

// Waiting on a shared state guarded by `mu` that wakes the `waiters` on it (a one-shot's, a
// watch's). Arming checks `ready()` under the lock and, when it does not hold, queues the waiter
// under the same lock, so no wake-up falls between the two; true means ready at once.
template <typename State, typename Ready>
bool arm_on_state(State* s, Waiter* w, Ready ready) {
    std::lock_guard lock(s->mu);
    if (ready()) return true;
    s->waiters.push_back(w);
    return false;
}

// Takes a waiter off the state's list unless a wake-up has taken it off already.
template <typename State>
void disarm_on_state(State* s, Waiter* w) {
    if (!w->linked.load(std::memory_order_acquire)) return;
    std::lock_guard lock(s->mu);
    s->waiters.remove(w);
}

}  // namespace velmora::runtime::detail
