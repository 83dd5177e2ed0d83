#include "velmora/runtime/select.hpp"

#include "random.hpp"

namespace velmora::runtime::detail {

void SelectCore::bind(EventBase** e, SelectWaiter* w, std::size_t n) noexcept {
    events = e;
    waiters = w;
    count = n;
    for (std::size_t i = 0; i < n; ++i) {
        w[i].core = this;
        w[i].notify_fn = &on_notify;
    }
}

bool SelectCore::poll_all() {
    std::size_t start = count > 1 ? random_below(count) : 0;
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t i = start + k;
        if (i >= count) i -= count;
        if (events[i]->poll()) {
            taken = i;
            return true;
        }
    }
    return false;
}

bool SelectCore::arm_all() {
    for (;;) {
        state.store(kArmed, std::memory_order_relaxed);
        bool ready = false;
        std::size_t armed = 0;
        for (; armed < count; ++armed) {
            if (events[armed]->arm(&waiters[armed])) {
                ready = true;
                break;
            }
        }
        if (!ready) return false;
        for (std::size_t i = 0; i < armed; ++i) events[i]->disarm(&waiters[i]);
        if (poll_all()) return true;
    }
}

void SelectCore::disarm_all() noexcept {
    for (std::size_t i = 0; i < count; ++i) events[i]->disarm(&waiters[i]);
}

bool SelectCore::suspend(std::coroutine_handle<> h, Executor ex) {
    handle = h;
    executor = ex;
    for (;;) {
        if (arm_all()) return false;
        int expected = kArmed;
        if (state.compare_exchange_strong(expected, kSuspended, std::memory_order_acq_rel)) {
            return true;
        }
        // Notified while arming: look again without suspending.
        disarm_all();
        if (poll_all()) return false;
    }
}

void SelectCore::on_notify(Waiter* w) noexcept {
    SelectCore* core = static_cast<SelectWaiter*>(w)->core;
    int prev = core->state.exchange(kNotified, std::memory_order_acq_rel);
    if (prev != kSuspended) return;
    if (core->handle) {
        post_wake(core->executor, &on_resume, core);
    } else {
        core->state.notify_one();
    }
}

void SelectCore::on_resume(void* self) {
    auto* core = static_cast<SelectCore*>(self);
    core->disarm_all();
    if (core->poll_all() || !core->suspend(core->handle, core->executor)) {
        core->handle.resume();
    }
}

void SelectCore::block() {
    handle = nullptr;
    for (;;) {
        if (arm_all()) return;
        int expected = kArmed;
        if (state.compare_exchange_strong(expected, kSuspended, std::memory_order_acq_rel)) {
            while (state.load(std::memory_order_acquire) == kSuspended) {
                state.wait(kSuspended, std::memory_order_acquire);
            }
        }
        disarm_all();
        if (poll_all()) return;
    }
}

}  // namespace velmora::runtime::detail
