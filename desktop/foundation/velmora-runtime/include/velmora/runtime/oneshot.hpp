#pragma once

#include <memory>
#include <mutex>
#include <optional>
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
struct OneshotState {
    std::mutex mu;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    bool taken = false;
    WaiterList waiters;
};

// The receiver's end: a value sent but not received is dropped outside the lock.
struct OneshotReceiverEnd {
    template <typename T>
    static void close(std::shared_ptr<OneshotState<T>>& s) {
        std::optional<T> dropped;
        {
            std::lock_guard lock(s->mu);
            s->receiver_alive = false;
            dropped = std::move(s->value);
        }
        s.reset();
    }
};
}  // namespace detail

// Sending end of a one-shot reply: sends at most one value.
template <typename T>
class OneshotSender {
public:
    OneshotSender() = default;
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}

    explicit operator bool() const noexcept { return static_cast<bool>(s_); }

    // Delivers the value and uses up the sender; fails with "channel closed" when the receiver
    // is gone (the value is dropped).
    Status send(T value) {
        auto s = s_.take();
        if (!s) return Err(std::string(kChannelClosed));
        std::unique_lock lock(s->mu);
        s->sender_alive = false;
        if (!s->receiver_alive) {
            lock.unlock();
            return Err(std::string(kChannelClosed));
        }
        s->value.emplace(std::move(value));
        s->waiters.notify_all();
        return {};
    }
    bool is_closed() const {
        std::lock_guard lock(s_->mu);
        return !s_->receiver_alive;
    }

    void reset() { s_.reset(); }

private:
    detail::EndHold<detail::OneshotState<T>, detail::SingleSenderEnd> s_;
};

template <typename T>
class OneshotEvent final : public detail::EventBase {
public:
    // The value, or "channel closed" when the sender went without sending.
    using value_type = Result<T>;
    explicit OneshotEvent(detail::OneshotState<T>* s) : s_(s) {}
    bool poll() override {
        std::lock_guard lock(s_->mu);
        if (s_->value) {
            out_.emplace(std::move(*s_->value));
            s_->value.reset();
            s_->taken = true;
            return true;
        }
        return !s_->sender_alive;
    }
    bool arm(detail::Waiter* w) override {
        return detail::arm_on_state(s_, w, [&] { return s_->value || !s_->sender_alive; });
    }
    void disarm(detail::Waiter* w) override { detail::disarm_on_state(s_, w); }
    value_type take() {
        if (out_) return std::move(*out_);
        return Err(std::string(kChannelClosed));
    }

private:
    detail::OneshotState<T>* s_;
    std::optional<T> out_;
};

// Receiving end of a one-shot reply.
template <typename T>
class OneshotReceiver {
public:
    OneshotReceiver() = default;
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}

    explicit operator bool() const noexcept { return static_cast<bool>(s_); }

    OneshotEvent<T> on_recv() { return OneshotEvent<T>(s_.get()); }
    // `co_await rx.recv()`: the value, or "channel closed" when the sender is gone unsent.
    EventAwaiter<OneshotEvent<T>> recv() { return EventAwaiter<OneshotEvent<T>>(on_recv()); }
    Result<T> blocking_recv() { return recv().wait(); }
    auto operator co_await() { return recv(); }

    void reset() { s_.reset(); }

private:
    detail::EndHold<detail::OneshotState<T>, detail::OneshotReceiverEnd> s_;
};

template <typename T>
struct Oneshot {
    OneshotSender<T> sender;
    OneshotReceiver<T> receiver;
};

// A one-shot reply: one value from one sender to one receiver.
template <typename T>
Oneshot<T> oneshot() {
    auto s = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace velmora::runtime
