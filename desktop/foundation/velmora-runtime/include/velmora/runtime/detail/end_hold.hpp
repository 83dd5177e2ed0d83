#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace velmora::runtime::detail {

// The hold of a channel end that is never copied (a one-shot's ends, a watch's sender, a queue's
// receiver) on the state it shares with the other ends. Move-only. The other ends learn that
// this one is gone through `End::close(s)`, which runs once for every state held: when the hold
// is reset, destroyed, or has another hold moved onto it, and must leave `s` empty.
template <typename State, typename End>
class EndHold {
public:
    EndHold() = default;
    explicit EndHold(std::shared_ptr<State> s) : s_(std::move(s)) {}
    EndHold(EndHold&&) noexcept = default;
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
