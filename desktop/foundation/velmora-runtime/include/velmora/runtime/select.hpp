#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include "velmora/runtime/detail/waiter.hpp"

namespace velmora::runtime {

namespace detail {

// One source a task can wait on: a channel's next message, a token, a timer tick. An event is
// taken by `poll` only when it is ready; an event that is not taken leaves its source as it was.
class EventBase {
public:
    // Takes the event when it is ready (keeping its value for the caller) and says so.
    virtual bool poll() = 0;
    // Registers w for a notification on progress; returns true instead, registering nothing,
    // when the event is ready now.
    virtual bool arm(Waiter* w) = 0;
    // Unregisters w if it is still registered (called after every arm, also when w was
    // already notified: events that register a node of their own check that node).
    virtual void disarm(Waiter* w) = 0;

protected:
    ~EventBase() = default;
};

struct SelectCore;
struct SelectWaiter : Waiter {
    SelectCore* core = nullptr;
};

// The wait over N events: each pass starts at a random event and takes the first ready one;
// when none is ready it sleeps until a source makes progress and looks again.
struct SelectCore {
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    EventBase** events = nullptr;
    SelectWaiter* waiters = nullptr;
    std::size_t count = 0;
    std::size_t taken = none;
    std::atomic<int> state{0};
    std::coroutine_handle<> handle;
    Executor executor;

    void bind(EventBase** e, SelectWaiter* w, std::size_t n) noexcept;
    // One pass over the events from a random start; true when one was taken.
    bool poll_all();
    // Task form: arms every event and suspends; false when an event was taken meanwhile (the
    // caller then goes on without suspending).
    bool suspend(std::coroutine_handle<> h, Executor ex);
    // Thread form: blocks until an event is taken.
    void block();
    // For a wait that is dropped while suspended (its task destroyed): unregisters everything.
    void abandon() noexcept {
        if (events) disarm_all();
    }

private:
    enum : int { kArmed = 0, kSuspended = 1, kNotified = 2 };
    bool arm_all();  // true when an event was taken while arming
    void disarm_all() noexcept;
    static void on_notify(Waiter* w) noexcept;
    static void on_resume(void* self);
};

template <typename... E>
class SelectAwaiterBase {
protected:
    static constexpr std::size_t N = sizeof...(E);

    explicit SelectAwaiterBase(E&&... e) : events_(std::move(e)...) {}
    SelectAwaiterBase(SelectAwaiterBase&& o) noexcept : events_(std::move(o.events_)) {}
    ~SelectAwaiterBase() { core_.abandon(); }

    void bind() noexcept {
        std::apply([this](auto&... e) { ptrs_ = {static_cast<EventBase*>(&e)...}; }, events_);
        core_.bind(ptrs_.data(), waiters_.data(), N);
    }

public:
    bool await_ready() {
        bind();
        return core_.poll_all();
    }
    template <typename P>
    bool await_suspend(std::coroutine_handle<P> h) {
        return core_.suspend(h, executor_of(h));
    }

protected:
    void block() {
        bind();
        if (!core_.poll_all()) core_.block();
    }

    std::tuple<E...> events_;
    std::array<EventBase*, N> ptrs_{};
    std::array<SelectWaiter, N> waiters_{};
    SelectCore core_;
};

}  // namespace detail

// The outcome of a select: the index of the event taken and its value.
template <typename... E>
using Selected = std::variant<typename E::value_type...>;

template <typename... E>
class [[nodiscard]] SelectAwaiter : public detail::SelectAwaiterBase<E...> {
    using Base = detail::SelectAwaiterBase<E...>;

public:
    explicit SelectAwaiter(E&&... e) : Base(std::move(e)...) {}

    Selected<E...> await_resume() { return result(std::make_index_sequence<sizeof...(E)>{}); }
    // Waits on the calling thread instead (for threads outside the run time).
    Selected<E...> wait() {
        this->block();
        return await_resume();
    }

private:
    template <std::size_t... I>
    Selected<E...> result(std::index_sequence<I...>) {
        std::optional<Selected<E...>> out;
        ((this->core_.taken == I
              ? (void)out.emplace(std::in_place_index<I>, std::get<I>(this->events_).take())
              : (void)0),
         ...);
        return std::move(*out);
    }
};

// One event on its own: `co_await` yields the event's value directly.
template <typename E>
class [[nodiscard]] EventAwaiter : public detail::SelectAwaiterBase<E> {
    using Base = detail::SelectAwaiterBase<E>;

public:
    explicit EventAwaiter(E&& e) : Base(std::move(e)) {}
    typename E::value_type await_resume() { return std::get<0>(this->events_).take(); }
    typename E::value_type wait() {
        this->block();
        return await_resume();
    }
};

// Waits for the first of several events (channel receives, tokens, ticks, ...). Each look starts
// at a random event so that no source has priority; events that are not taken are left untouched
// (no message leaves its channel, no tick is used up). `co_await select(a, b)` in a task,
// `select(a, b).wait()` on a plain thread. The result's index() names the event taken.
template <typename... E>
SelectAwaiter<E...> select(E... events) {
    return SelectAwaiter<E...>(std::move(events)...);
}

}  // namespace velmora::runtime
