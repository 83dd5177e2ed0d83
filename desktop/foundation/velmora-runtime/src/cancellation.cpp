#include "velmora/runtime/cancellation.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace velmora::runtime {

namespace detail {
struct TokenState {
    std::mutex mu;
    std::atomic<bool> cancelled{false};
    WaiterList waiters;
    std::vector<std::weak_ptr<TokenState>> children;
    std::size_t prune_at = 16;
};
}  // namespace detail

bool CancelledEvent::poll() {
    return s_->cancelled.load(std::memory_order_acquire);
}

bool CancelledEvent::arm(detail::Waiter* w) {
    std::lock_guard lock(s_->mu);
    if (s_->cancelled.load(std::memory_order_relaxed)) return true;
    s_->waiters.push_back(w);
    return false;
}

void CancelledEvent::disarm(detail::Waiter* w) {
    if (!w->linked.load(std::memory_order_acquire)) return;
    std::lock_guard lock(s_->mu);
    s_->waiters.remove(w);
}

CancellationToken::CancellationToken() : s_(std::make_shared<detail::TokenState>()) {}

bool CancellationToken::is_cancelled() const noexcept {
    return s_->cancelled.load(std::memory_order_acquire);
}

void CancellationToken::cancel() const {
    std::vector<std::weak_ptr<detail::TokenState>> children;
    {
        std::lock_guard lock(s_->mu);
        if (s_->cancelled.load(std::memory_order_relaxed)) return;
        s_->cancelled.store(true, std::memory_order_release);
        s_->waiters.notify_all();
        children.swap(s_->children);
    }
    for (auto& weak : children) {
        if (auto child = weak.lock()) CancellationToken(std::move(child)).cancel();
    }
}

CancellationToken CancellationToken::child_token() const {
    auto child = std::make_shared<detail::TokenState>();
    std::lock_guard lock(s_->mu);
    if (s_->cancelled.load(std::memory_order_relaxed)) {
        child->cancelled.store(true, std::memory_order_relaxed);
    } else {
        auto& list = s_->children;
        if (list.size() >= s_->prune_at) {
            list.erase(
                std::remove_if(list.begin(), list.end(), [](auto& w) { return w.expired(); }),
                list.end());
            s_->prune_at = std::max<std::size_t>(16, list.size() * 2);
        }
        list.push_back(child);
    }
    return CancellationToken(std::move(child));
}

}  // namespace velmora::runtime
