#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "velmora/base/result.hpp"
#include "velmora/runtime/detail/end_hold.hpp"
#include "velmora/runtime/select.hpp"

namespace velmora::runtime {

// The text of every failed send to a queue whose other end is gone.
inline constexpr std::string_view kChannelClosed = "channel closed";

// What a non-waiting send did.
enum class TrySend { Sent, Full, Closed };
// "no available capacity" for Full, "channel closed" for Closed.
std::string_view to_string(TrySend r) noexcept;

namespace detail {

struct SendWaiter : SingleWaiter {
    void* value = nullptr;  // moved into the queue by the receiver that makes room
    enum class Outcome { Pending, Sent, Closed } outcome = Outcome::Pending;
};

// The type-erased state of a bounded many-senders, one-receiver queue. Values live in a ring
// that grows up to the capacity; senders that find it full wait in FIFO order and the receiver
// that makes room moves the first waiting sender's value in, so a waiting send is never
// overtaken.
class ChannelCore {
public:
    ChannelCore(const ValueOps& ops, std::size_t capacity);
    ~ChannelCore();
    ChannelCore(const ChannelCore&) = delete;
    ChannelCore& operator=(const ChannelCore&) = delete;

    std::size_t capacity() const noexcept { return capacity_; }

    TrySend try_send(void* value);  // moves from value only when Sent
    // Sends or queues w (whose value is taken later); Pending when queued.
    SendWaiter::Outcome start_send(SendWaiter* w);
    void cancel_send(SendWaiter* w);

    enum class TryRecv { Received, Empty, Closed };
    TryRecv try_recv(void* out);  // move-constructs into uninitialised out
    bool arm_recv(Waiter* w);
    void disarm_recv(Waiter* w);

    void add_sender();
    void drop_sender();
    void drop_receiver();
    bool is_closed();  // receiver gone (for senders)
    std::size_t size();

private:
    void* slot(std::size_t i) noexcept;
    void push_locked(void* value);
    void grow_locked();

    std::mutex mu_;
    const ValueOps& ops_;
    std::size_t capacity_;
    std::byte* ring_ = nullptr;
    std::size_t ring_size_ = 0;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::size_t senders_ = 1;
    bool receiver_alive_ = true;
    WaiterList recv_waiters_;
    WaiterList send_waiters_;
};

}  // namespace detail

template <typename T>
class Receiver;

// Sending end of a bounded queue; copies are further senders of the same queue.
template <typename T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelCore> core) : core_(std::move(core)) {}

    explicit operator bool() const noexcept { return static_cast<bool>(core_); }
    void reset() { core_.reset(); }

    class [[nodiscard]] SendAwaiter {
    public:
        SendAwaiter(detail::ChannelCore* core, T&& v) : core_(core), value_(std::move(v)) {}
        SendAwaiter(SendAwaiter&& o) noexcept : core_(o.core_), value_(std::move(o.value_)) {}
        ~SendAwaiter() {
            if (w_.linked.load(std::memory_order_acquire)) core_->cancel_send(&w_);
        }
        bool await_ready() {
            switch (core_->try_send(&value_)) {
                case TrySend::Sent:
                    outcome_ = Outcome::Sent;
                    return true;
                case TrySend::Closed:
                    outcome_ = Outcome::Closed;
                    return true;
                case TrySend::Full:
                    return false;
            }
            return false;
        }
        template <typename P>
        bool await_suspend(std::coroutine_handle<P> h) {
            w_.prepare_task(h, detail::executor_of(h));
            return start();
        }
        Status await_resume() {
            if (outcome_ == Outcome::Pending) {
                if (w_.linked.load(std::memory_order_acquire)) core_->cancel_send(&w_);
                outcome_ = w_.outcome;
            }
            if (outcome_ == Outcome::Sent) return {};
            return Err(std::string(kChannelClosed));
        }
        Status wait() {
            if (await_ready()) return await_resume();
            w_.prepare_thread();
            if (start()) w_.wait_thread();
            return await_resume();
        }

    private:
        using Outcome = detail::SendWaiter::Outcome;
        bool start() {
            w_.value = &value_;
            auto r = core_->start_send(&w_);
            if (r == Outcome::Pending) return true;
            outcome_ = r;
            return false;
        }
        detail::ChannelCore* core_;
        T value_;
        detail::SendWaiter w_;
        Outcome outcome_ = Outcome::Pending;
    };

    // Waits for room, then queues the value; fails with "channel closed" when the receiver is
    // gone (the value is dropped). `co_await tx.send(v)` in a task, `tx.send(v).wait()` on a
    // plain thread.
    SendAwaiter send(T value) const { return SendAwaiter(core_.get(), std::move(value)); }

    // Queues the value without waiting; on Full or Closed the value is left with the caller.
    TrySend try_send(T&& value) const { return core_->try_send(&value); }
    TrySend try_send(const T& value) const {
        T copy(value);
        return core_->try_send(&copy);
    }

    bool is_closed() const { return core_->is_closed(); }
    std::size_t capacity() const noexcept { return core_->capacity(); }
    bool same_channel(const Sender& o) const noexcept { return core_.get() == o.core_.get(); }

private:
    detail::EndHold<detail::ChannelCore, detail::SenderEnd> core_;
};

template <typename T>
class RecvEvent final : public detail::EventBase {
public:
    // An empty optional: the queue has ended (every sender gone, nothing left).
    using value_type = std::optional<T>;
    explicit RecvEvent(detail::ChannelCore* core) : core_(core) {}
    RecvEvent(RecvEvent&& o) noexcept : core_(o.core_) {}
    ~RecvEvent() {
        if (full_) reinterpret_cast<T*>(buf_)->~T();
    }

    bool poll() override {
        switch (core_->try_recv(buf_)) {
            case detail::ChannelCore::TryRecv::Received:
                full_ = true;
                return true;
            case detail::ChannelCore::TryRecv::Closed:
                return true;
            case detail::ChannelCore::TryRecv::Empty:
                return false;
        }
        return false;
    }
    bool arm(detail::Waiter* w) override { return core_->arm_recv(w); }
    void disarm(detail::Waiter* w) override { core_->disarm_recv(w); }
    value_type take() {
        if (!full_) return std::nullopt;
        full_ = false;
        T* p = reinterpret_cast<T*>(buf_);
        value_type v(std::move(*p));
        p->~T();
        return v;
    }

private:
    detail::ChannelCore* core_;
    bool full_ = false;
    alignas(T) std::byte buf_[sizeof(T)];
};

// Receiving end of a bounded queue (one per queue). Releasing it closes the queue for senders.
template <typename T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelCore> core) : core_(std::move(core)) {}

    explicit operator bool() const noexcept { return static_cast<bool>(core_); }
    void reset() { core_.reset(); }

    // The event of the next message, for select().
    RecvEvent<T> on_recv() { return RecvEvent<T>(core_.get()); }
    // The next message, or nothing once every sender is gone and the queue is drained.
    EventAwaiter<RecvEvent<T>> recv() { return EventAwaiter<RecvEvent<T>>(on_recv()); }
    std::optional<T> blocking_recv() { return recv().wait(); }
    // Without waiting: the next message if one is queued.
    std::optional<T> try_recv() {
        RecvEvent<T> e(core_.get());
        e.poll();
        return e.take();
    }
    std::size_t size() const { return core_->size(); }

private:
    detail::EndHold<detail::ChannelCore, detail::ReceiverEnd> core_;
};

template <typename T>
struct Channel {
    Sender<T> sender;
    Receiver<T> receiver;
};

// A bounded first-in first-out queue with any number of senders and one receiver.
template <typename T>
Channel<T> channel(std::size_t capacity) {
    auto core = std::make_shared<detail::ChannelCore>(detail::value_ops_for<T>, capacity);
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace velmora::runtime
