#include "velmora/runtime/sync.hpp"

#include <cassert>

namespace velmora::runtime::detail {

bool FairLockCore::try_acquire(bool exclusive) {
    std::lock_guard lock(mu_);
    if (writer_ || !queue_.empty()) return false;
    if (exclusive) {
        if (readers_ > 0) return false;
        writer_ = true;
    } else {
        ++readers_;
    }
    return true;
}

bool FairLockCore::start(LockWaiter* w) {
    std::lock_guard lock(mu_);
    if (!writer_ && queue_.empty() && (!w->exclusive || readers_ == 0)) {
        if (w->exclusive)
            writer_ = true;
        else
            ++readers_;
        return true;
    }
    queue_.push_back(w);
    return false;
}

bool FairLockCore::cancel(LockWaiter* w) {
    std::lock_guard lock(mu_);
    if (w->linked.load(std::memory_order_relaxed)) {
        queue_.remove(w);
        // Leaving the queue may unblock the waiters behind this one.
        grant_locked();
        return false;
    }
    return true;
}

void FairLockCore::release(bool exclusive) {
    std::lock_guard lock(mu_);
    if (exclusive) {
        assert(writer_);
        writer_ = false;
    } else {
        assert(readers_ > 0);
        --readers_;
    }
    grant_locked();
}

void FairLockCore::grant_locked() {
    while (!queue_.empty()) {
        auto* w = static_cast<LockWaiter*>(queue_.front());
        if (w->exclusive) {
            if (writer_ || readers_ > 0) return;
            writer_ = true;
            WaiterList::notify(queue_, w);
            return;
        }
        if (writer_) return;
        ++readers_;
        WaiterList::notify(queue_, w);
    }
}

}  // namespace velmora::runtime::detail
