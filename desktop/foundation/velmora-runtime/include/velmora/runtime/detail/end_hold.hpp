#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace velmora::runtime::detail {

// A channel end's hold on the state it shares with the other ends. The other ends learn that
// this one is gone through `End::close(s)`, which runs once for every state held: when the hold
// is reset, destroyed, or has another hold moved or copied onto it, and must leave `s` empty.
// Move-only, unless `End::add(state)` counts a further end of the same kind: then a copy is
// such a further end.
template <typename State, typename End>
class EndHold {
public:
    EndHold() = default;
    explicit EndHold(std::shared_ptr<State> s) : s_(std::move(s)) {}
    EndHold(const EndHold& o) requires requires(State& s) { End::add(s); } : s_(o.s_) {
        if (s_) End::add(*s_);
    }
    EndHold(EndHold&&) noexcept = default;
    EndHold& operator=(const EndHold& o) requires requires(State& s) { End::add(s); }
    {
        if (this != &o) *this = EndHold(o);
        return *this;
    }
    EndHold& operator=(EndHold&& o) noexcept {
        if (this != &o) {
            reset();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    ~EndHold() { reset(); }

    explicit operator bool() const noexcept { return static_cast<bool>(s_); }
    State* get() const noexcept { return s_.get(); }
    State* operator->() const noexcept { return s_.get(); }
    const std::shared_ptr<State>& shared() const noexcept { return s_; }

    void reset() {
        if (s_) End::close(s_);
    }
    // Gives up the state without announcing anything: the caller ends it in its own way.
    std::shared_ptr<State> take() noexcept { return std::move(s_); }

private:
    std::shared_ptr<State> s_;
};

// The end of a single sender: states with `mu`, `sender_alive` and `waiters` (the receiver
// wakes and sees that nothing more will come).
struct SingleSenderEnd {
    template <typename State>
    static void close(std::shared_ptr<State>& held) {
        auto s = std::move(held);
        std::lock_guard lock(s->mu);
        s->sender_alive = false;
        s->waiters.notify_all();
    }
};

// The end of one of a queue's senders: states with `add_sender()` and `drop_sender()` (the
// queue closes for the receiver when the last sender is gone).
struct SenderEnd {
    template <typename State>
    static void add(State& s) {
        s.add_sender();
    }
    template <typename State>
    static void close(std::shared_ptr<State>& s) {
        s->drop_sender();
        s.reset();
    }
};

// The end of a queue's single receiver: states with `drop_receiver()` (closing the queue for
// the senders).
struct ReceiverEnd {
    template <typename State>
    static void close(std::shared_ptr<State>& s) {
        s->drop_receiver();
        s.reset();
    }
};

}  // namespace velmora::runtime::detail
