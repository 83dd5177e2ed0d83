#include "velmora/runtime/broadcast.hpp"

#include <bit>
#include <cassert>

namespace velmora::runtime::detail {

BroadcastCore::BroadcastCore(const ValueOps& ops, std::size_t requested_capacity)
    : ops_(ops), capacity_(std::bit_ceil(std::max<std::size_t>(requested_capacity, 1))) {
    ring_ =
        static_cast<std::byte*>(::operator new(capacity_* ops_.size, std::align_val_t(ops_.align)));
}

BroadcastCore::~BroadcastCore() {
    std::uint64_t first = tail_ > capacity_ ? tail_ - capacity_ : 0;
    for (std::uint64_t pos = first; pos < tail_; ++pos) ops_.destroy(slot(pos));
    ::operator delete(ring_, std::align_val_t(ops_.align));
}

void* BroadcastCore::slot(std::uint64_t pos) noexcept {
    return ring_ + (pos & (capacity_ - 1)) * ops_.size;
}

bool BroadcastCore::send(void* value, std::size_t* receivers) {
    // Every receiver parked on one run time is resumed by one job, posted after the unlock.
    WakeBatch wakes;
    std::lock_guard lock(mu_);
    if (receivers_ == 0) return false;
    void* s = slot(tail_);
    if (tail_ >= capacity_) ops_.destroy(s);
    ops_.move_construct(s, value);
    ++tail_;
    *receivers = receivers_;
    waiters_.notify_all();
    return true;
}

void BroadcastCore::add_sender() {
    std::lock_guard lock(mu_);
    ++senders_;
}

void BroadcastCore::drop_sender() {
    WakeBatch wakes;
    std::lock_guard lock(mu_);
    assert(senders_ > 0);
    if (--senders_ == 0) waiters_.notify_all();
}

std::uint64_t BroadcastCore::subscribe() {
    std::lock_guard lock(mu_);
    ++receivers_;
    return tail_;
}

void BroadcastCore::add_receiver() {
    std::lock_guard lock(mu_);
    ++receivers_;
}

void BroadcastCore::drop_receiver() {
    std::lock_guard lock(mu_);
    assert(receivers_ > 0);
    --receivers_;
}

std::size_t BroadcastCore::receiver_count() {
    std::lock_guard lock(mu_);
    return receivers_;
}

BroadcastCore::TryRecv BroadcastCore::try_recv(std::uint64_t& next, void* out,
                                               std::uint64_t& lagged) {
    std::lock_guard lock(mu_);
    if (tail_ - next > capacity_) {
        std::uint64_t oldest = tail_ - capacity_;
        lagged = oldest - next;
        next = oldest;
        return TryRecv::Lagged;
    }
    if (next == tail_) return senders_ == 0 ? TryRecv::Closed : TryRecv::Empty;
    ops_.copy_construct(out, slot(next));
    ++next;
    return TryRecv::Received;
}

bool BroadcastCore::arm(std::uint64_t next, Waiter* w) {
    std::lock_guard lock(mu_);
    if (next != tail_ || senders_ == 0) return true;
    waiters_.push_back(w);
    return false;
}

void BroadcastCore::disarm(Waiter* w) {
    if (!w->linked.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mu_);
    waiters_.remove(w);
}

}  // namespace velmora::runtime::detail
