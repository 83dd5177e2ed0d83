#include "velmora/runtime/channel.hpp"

#include <algorithm>
#include <cassert>

namespace velmora::runtime {

std::string_view to_string(TrySend r) noexcept {
    switch (r) {
        case TrySend::Sent:
            return "sent";
        case TrySend::Full:
            return "no available capacity";
        case TrySend::Closed:
            return kChannelClosed;
    }
    return "";
}

namespace detail {

ChannelCore::ChannelCore(const ValueOps& ops, std::size_t capacity)
    : ops_(ops), capacity_(std::max<std::size_t>(capacity, 1)) {}

ChannelCore::~ChannelCore() {
    for (std::size_t i = 0; i < count_; ++i) ops_.destroy(slot(head_ + i));
    if (ring_) ::operator delete(ring_, std::align_val_t(ops_.align));
}

void* ChannelCore::slot(std::size_t i) noexcept {
    return ring_ + (i % ring_size_) * ops_.size;
}

void ChannelCore::grow_locked() {
    std::size_t n =
        ring_size_ ? std::min(capacity_, ring_size_ * 2) : std::min<std::size_t>(capacity_, 16);
    auto* fresh =
        static_cast<std::byte*>(::operator new(n* ops_.size, std::align_val_t(ops_.align)));
    for (std::size_t i = 0; i < count_; ++i) {
        void* src = slot(head_ + i);
        ops_.move_construct(fresh + i * ops_.size, src);
        ops_.destroy(src);
    }
    if (ring_) ::operator delete(ring_, std::align_val_t(ops_.align));
    ring_ = fresh;
    ring_size_ = n;
    head_ = 0;
}

void ChannelCore::push_locked(void* value) {
    if (count_ == ring_size_) grow_locked();
    ops_.move_construct(slot(head_ + count_), value);
    ++count_;
    recv_waiters_.notify_all();
}

TrySend ChannelCore::try_send(void* value) {
    std::lock_guard lock(mu_);
    if (!receiver_alive_) return TrySend::Closed;
    if (count_ >= capacity_ || !send_waiters_.empty()) return TrySend::Full;
    push_locked(value);
    return TrySend::Sent;
}

SendWaiter::Outcome ChannelCore::start_send(SendWaiter* w) {
    std::lock_guard lock(mu_);
    if (!receiver_alive_) return SendWaiter::Outcome::Closed;
    if (count_ < capacity_ && send_waiters_.empty()) {
        push_locked(w->value);
        return SendWaiter::Outcome::Sent;
    }
    w->outcome = SendWaiter::Outcome::Pending;
    send_waiters_.push_back(w);
    return SendWaiter::Outcome::Pending;
}

void ChannelCore::cancel_send(SendWaiter* w) {
    std::lock_guard lock(mu_);
    send_waiters_.remove(w);
}

ChannelCore::TryRecv ChannelCore::try_recv(void* out) {
    std::lock_guard lock(mu_);
    if (count_ == 0) return senders_ == 0 ? TryRecv::Closed : TryRecv::Empty;
    void* src = slot(head_);
    ops_.move_construct(out, src);
    ops_.destroy(src);
    head_ = (head_ + 1) % ring_size_;
    --count_;
    // The room just made goes to the sender that has waited longest.
    if (!send_waiters_.empty()) {
        auto* w = static_cast<SendWaiter*>(send_waiters_.front());
        ops_.move_construct(slot(head_ + count_), w->value);
        ++count_;
        w->outcome = SendWaiter::Outcome::Sent;
        WaiterList::notify(send_waiters_, w);
    }
    return TryRecv::Received;
}

bool ChannelCore::arm_recv(Waiter* w) {
    std::lock_guard lock(mu_);
    if (count_ > 0 || senders_ == 0) return true;
    recv_waiters_.push_back(w);
    return false;
}

void ChannelCore::disarm_recv(Waiter* w) {
    if (!w->linked.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mu_);
    recv_waiters_.remove(w);
}

void ChannelCore::add_sender() {
    std::lock_guard lock(mu_);
    ++senders_;
}

void ChannelCore::drop_sender() {
    std::lock_guard lock(mu_);
    assert(senders_ > 0);
    if (--senders_ == 0) recv_waiters_.notify_all();
}

void ChannelCore::drop_receiver() {
    std::byte* ring;
    std::size_t ring_size, head, count;
    {
        std::lock_guard lock(mu_);
        receiver_alive_ = false;
        while (!send_waiters_.empty()) {
            auto* w = static_cast<SendWaiter*>(send_waiters_.front());
            w->outcome = SendWaiter::Outcome::Closed;
            WaiterList::notify(send_waiters_, w);
        }
        ring = std::exchange(ring_, nullptr);
        ring_size = std::exchange(ring_size_, 0);
        head = std::exchange(head_, 0);
        count = std::exchange(count_, 0);
    }
    // Queued values are dropped with the receiver, outside the lock: their destructors may
    // release senders of this very queue.
    for (std::size_t i = 0; i < count; ++i)
        ops_.destroy(ring + ((head + i) % ring_size) * ops_.size);
    if (ring) ::operator delete(ring, std::align_val_t(ops_.align));
}

bool ChannelCore::is_closed() {
    std::lock_guard lock(mu_);
    return !receiver_alive_;
}

std::size_t ChannelCore::size() {
    std::lock_guard lock(mu_);
    return count_;
}

}  // namespace detail
}  // namespace velmora::runtime
