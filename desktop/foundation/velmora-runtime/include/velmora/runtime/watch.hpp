#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "velmora/base/result.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/detail/end_hold.hpp"
#include "velmora/runtime/detail/state_wait.hpp"
#include "velmora/runtime/select.hpp"

namespace velmora::runtime {

namespace detail {
template <typename T>
struct WatchState {
    explicit WatchState(T v) : value(std::move(v)) {}
    std::mutex mu;
    T value;
    std::uint64_t version = 0;
    bool sender_alive = true;
    std::size_t receivers = 1;
    WaiterList waiters;
};
}  // namespace detail

template <typename T>
class WatchChangedEvent final : public detail::EventBase {
public:
    // Success once a value newer than the last one seen is there (marking it seen); "channel
    // closed" when the sender is gone.
    using value_type = Status;
    WatchChangedEvent(detail::WatchState<T>* s, std::uint64_t* seen) : s_(s), seen_(seen) {}
    bool poll() override {
        std::lock_guard lock(s_->mu);
        if (s_->version != *seen_) {
            *seen_ = s_->version;
            closed_ = false;
            return true;
        }
        closed_ = !s_->sender_alive;
        return closed_;
    }
    bool arm(detail::Waiter* w) override {
        return detail::arm_on_state(s_, w,
                                    [&] { return s_->version != *seen_ || !s_->sender_alive; });
    }
    void disarm(detail::Waiter* w) override { detail::disarm_on_state(s_, w); }
    value_type take() {
        if (closed_) return Err(std::string(kChannelClosed));
        return {};
    }

private:
    detail::WatchState<T>* s_;
    std::uint64_t* seen_;
    bool closed_ = false;
};

// Reads the latest value of a watch. Copies start with the same seen version.
template <typename T>
class WatchReceiver {
public:
    WatchReceiver() = default;
    WatchReceiver(std::shared_ptr<detail::WatchState<T>> s, std::uint64_t seen)
        : s_(std::move(s)), seen_(seen) {}
    WatchReceiver(const WatchReceiver& o) : s_(o.s_), seen_(o.seen_) {
        if (s_) {
            std::lock_guard lock(s_->mu);
            ++s_->receivers;
        }
    }
    WatchReceiver(WatchReceiver&& o) noexcept : s_(std::move(o.s_)), seen_(o.seen_) {}
    WatchReceiver& operator=(WatchReceiver o) noexcept {
        std::swap(s_, o.s_);
        std::swap(seen_, o.seen_);
        return *this;
    }
    ~WatchReceiver() {
        if (!s_) return;
        std::lock_guard lock(s_->mu);
        --s_->receivers;
    }

    // A copy of the latest value.
    T borrow() const {
        std::lock_guard lock(s_->mu);
        return s_->value;
    }
    // A copy of the latest value, marked as seen.
    T borrow_and_update() {
        std::lock_guard lock(s_->mu);
        seen_ = s_->version;
        return s_->value;
    }
    bool has_changed() const {
        std::lock_guard lock(s_->mu);
        return s_->version != seen_;
    }
    WatchChangedEvent<T> on_changed() { return WatchChangedEvent<T>(s_.get(), &seen_); }
    EventAwaiter<WatchChangedEvent<T>> changed() {
        return EventAwaiter<WatchChangedEvent<T>>(on_changed());
    }

private:
    std::shared_ptr<detail::WatchState<T>> s_;
    std::uint64_t seen_ = 0;
};

// Publishes the latest value of a watch (one sender).
template <typename T>
class WatchSender {
public:
    WatchSender() = default;
    explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {}

    void reset() { s_.reset(); }

    // Replaces the value and wakes the receivers; fails with "channel closed" (leaving the
    // value unchanged) when there is no receiver.
    Status send(T value) {
        std::unique_lock lock(s_->mu);
        if (s_->receivers == 0) return Err(std::string(kChannelClosed));
        std::swap(s_->value, value);
        ++s_->version;
        s_->waiters.notify_all();
        lock.unlock();
        return {};
    }
    // Replaces the value whether or not anybody watches; yields the previous one.
    T send_replace(T value) {
        std::unique_lock lock(s_->mu);
        std::swap(s_->value, value);
        ++s_->version;
        s_->waiters.notify_all();
        lock.unlock();
        return value;
    }
    T borrow() const {
        std::lock_guard lock(s_->mu);
        return s_->value;
    }
    WatchReceiver<T> subscribe() const {
        std::lock_guard lock(s_->mu);
        ++s_->receivers;
        return WatchReceiver<T>(s_.shared(), s_->version);
    }
    std::size_t receiver_count() const {
        std::lock_guard lock(s_->mu);
        return s_->receivers;
    }

private:
    detail::EndHold<detail::WatchState<T>, detail::SingleSenderEnd> s_;
};

template <typename T>
struct Watch {
    WatchSender<T> sender;
    WatchReceiver<T> receiver;
};

// A channel holding only the latest value; receivers wait for changes.
template <typename T>
Watch<T> watch(T initial) {
    auto s = std::make_shared<detail::WatchState<T>>(std::move(initial));
    return {WatchSender<T>(s), WatchReceiver<T>(s, 0)};
}

}  // namespace velmora::runtime
