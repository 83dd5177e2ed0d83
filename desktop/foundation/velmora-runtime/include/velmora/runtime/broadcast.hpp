#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "velmora/base/result.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/select.hpp"

namespace velmora::runtime {

// A broadcast receiver fell behind: `count` values were overwritten before it read them; its
// next receive yields the oldest value still held.
struct Lagged {
    std::uint64_t count;
    friend bool operator==(const Lagged&, const Lagged&) = default;
};
// Every sender is gone and the receiver has read everything.
struct Closed {
    friend bool operator==(const Closed&, const Closed&) = default;
};

template <typename T>
using BroadcastResult = std::variant<T, Lagged, Closed>;

namespace detail {

// Type-erased state of a broadcast: a ring of the last `capacity` values (a power of two), the
// position of the next value, and one read position per receiver kept by the receiver.
class BroadcastCore {
public:
    BroadcastCore(const ValueOps& ops, std::size_t requested_capacity);
    ~BroadcastCore();
    BroadcastCore(const BroadcastCore&) = delete;
    BroadcastCore& operator=(const BroadcastCore&) = delete;

    std::size_t capacity() const noexcept { return capacity_; }

    // Stores the value for every receiver; false (value untouched) when there is none.
    bool send(void* value, std::size_t* receivers);
    void add_sender();
    void drop_sender();
    std::uint64_t subscribe();  // a new receiver starting after the newest value
    void add_receiver();
    void drop_receiver();
    std::size_t receiver_count();

    enum class TryRecv { Received, Lagged, Empty, Closed };
    TryRecv try_recv(std::uint64_t& next, void* out, std::uint64_t& lagged);
    bool arm(std::uint64_t next, Waiter* w);
    void disarm(Waiter* w);

private:
    void* slot(std::uint64_t pos) noexcept;

    std::mutex mu_;
    const ValueOps& ops_;
    std::size_t capacity_;
    std::byte* ring_;
    std::uint64_t tail_ = 0;  // position of the next value sent
    std::size_t senders_ = 1;
    std::size_t receivers_ = 1;
    WaiterList waiters_;
};

}  // namespace detail

template <typename T>
class BroadcastReceiver;

template <typename T>
class BroadcastEvent final : public detail::EventBase {
public:
    using value_type = BroadcastResult<T>;
    BroadcastEvent(detail::BroadcastCore* core, std::uint64_t* next) : core_(core), next_(next) {}
    BroadcastEvent(BroadcastEvent&& o) noexcept : core_(o.core_), next_(o.next_) {}
    ~BroadcastEvent() {
        if (kind_ == Kind::Received) reinterpret_cast<T*>(buf_)->~T();
    }
    bool poll() override {
        switch (core_->try_recv(*next_, buf_, lagged_)) {
            case Kind::Empty:
                return false;
            case Kind::Received:
                kind_ = Kind::Received;
                return true;
            case Kind::Lagged:
                kind_ = Kind::Lagged;
                return true;
            case Kind::Closed:
                kind_ = Kind::Closed;
                return true;
        }
        return false;
    }
    bool arm(detail::Waiter* w) override { return core_->arm(*next_, w); }
    void disarm(detail::Waiter* w) override { core_->disarm(w); }
    value_type take() {
        switch (kind_) {
            case Kind::Received: {
                kind_ = Kind::Empty;
                T* p = reinterpret_cast<T*>(buf_);
                value_type v(std::in_place_index<0>, std::move(*p));
                p->~T();
                return v;
            }
            case Kind::Lagged:
                return Lagged{lagged_};
            default:
                return Closed{};
        }
    }

private:
    using Kind = detail::BroadcastCore::TryRecv;
    detail::BroadcastCore* core_;
    std::uint64_t* next_;
    Kind kind_ = Kind::Empty;
    std::uint64_t lagged_ = 0;
    alignas(T) std::byte buf_[sizeof(T)];
};

// One receiver of a broadcast, with its own read position. Copies start at the same position.
template <typename T>
class BroadcastReceiver {
public:
    BroadcastReceiver() = default;
    BroadcastReceiver(std::shared_ptr<detail::BroadcastCore> core, std::uint64_t next)
        : core_(std::move(core)), next_(next) {}
    BroadcastReceiver(const BroadcastReceiver& o) : core_(o.core_), next_(o.next_) {
        if (core_) core_->add_receiver();
    }
    BroadcastReceiver(BroadcastReceiver&& o) noexcept : core_(std::move(o.core_)), next_(o.next_) {}
    BroadcastReceiver& operator=(BroadcastReceiver o) noexcept {
        std::swap(core_, o.core_);
        std::swap(next_, o.next_);
        return *this;
    }
    ~BroadcastReceiver() { reset(); }

    explicit operator bool() const noexcept { return static_cast<bool>(core_); }
    void reset() {
        if (core_) core_->drop_receiver();
        core_.reset();
    }

    BroadcastEvent<T> on_recv() { return BroadcastEvent<T>(core_.get(), &next_); }
    // The next value, a lag report, or Closed.
    EventAwaiter<BroadcastEvent<T>> recv() { return EventAwaiter<BroadcastEvent<T>>(on_recv()); }
    BroadcastResult<T> blocking_recv() { return recv().wait(); }
    // Without waiting: nothing when no value is there yet.
    std::optional<BroadcastResult<T>> try_recv() {
        BroadcastEvent<T> e(core_.get(), &next_);
        if (!e.poll()) return std::nullopt;
        return e.take();
    }

private:
    std::shared_ptr<detail::BroadcastCore> core_;
    std::uint64_t next_ = 0;
};

// Sending side of a broadcast; copies are further senders. The broadcast closes for receivers
// when the last sender is gone.
template <typename T>
class BroadcastSender {
public:
    BroadcastSender() = default;
    explicit BroadcastSender(std::shared_ptr<detail::BroadcastCore> core)
        : core_(std::move(core)) {}
    BroadcastSender(const BroadcastSender& o) : core_(o.core_) {
        if (core_) core_->add_sender();
    }
    BroadcastSender(BroadcastSender&& o) noexcept = default;
    BroadcastSender& operator=(BroadcastSender o) noexcept {
        std::swap(core_, o.core_);
        return *this;
    }
    ~BroadcastSender() { reset(); }

    explicit operator bool() const noexcept { return static_cast<bool>(core_); }
    void reset() {
        if (core_) core_->drop_sender();
        core_.reset();
    }

    // Hands the value to every current receiver and yields how many there are; fails with
    // "channel closed" (dropping the value) when there is none. Never waits.
    Result<std::size_t> send(T value) const {
        std::size_t n = 0;
        if (!core_->send(&value, &n)) return Err(std::string(kChannelClosed));
        return n;
    }
    BroadcastReceiver<T> subscribe() const {
        return BroadcastReceiver<T>(core_, core_->subscribe());
    }
    std::size_t receiver_count() const { return core_->receiver_count(); }
    // The ring's size: the requested capacity raised to the next power of two.
    std::size_t capacity() const noexcept { return core_->capacity(); }

private:
    std::shared_ptr<detail::BroadcastCore> core_;
};

template <typename T>
struct Broadcast {
    BroadcastSender<T> sender;
    BroadcastReceiver<T> receiver;
};

// A broadcast keeping the last `capacity` values (raised to the next power of two); each
// receiver reads every value sent after it subscribed, unless it falls more than that far
// behind (then it is told how many it lost).
template <typename T>
Broadcast<T> broadcast(std::size_t capacity) {
    static_assert(std::is_copy_constructible_v<T>, "every receiver gets its own copy");
    auto core = std::make_shared<detail::BroadcastCore>(detail::value_ops_for<T>, capacity);
    return {BroadcastSender<T>(core), BroadcastReceiver<T>(core, 0)};
}

}  // namespace velmora::runtime
