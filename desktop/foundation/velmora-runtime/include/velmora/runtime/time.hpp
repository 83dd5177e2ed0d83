#pragma once

#include <chrono>
#include <cstddef>
#include <variant>

#include "velmora/runtime/select.hpp"

namespace velmora::runtime {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

namespace detail {
// A timer registration: notifies `target` once the clock reaches `deadline`.
struct TimerEntry : Waiter {
    TimePoint deadline{};
    Waiter* target = nullptr;
    TimerEntry() {
        notify_fn = [](Waiter* w) noexcept {
            Waiter* t = static_cast<TimerEntry*>(w)->target;
            t->notify_fn(t);
        };
    }
};
}  // namespace detail

// Where time comes from for sleeps and intervals. Code with timing rules takes a Clock& so that
// its tests can run on a TestClock, without sleeping.
class Clock {
public:
    virtual TimePoint now() const = 0;
    // Registers e for a notification at e->deadline; true instead when the deadline has passed.
    virtual bool arm_timer(detail::TimerEntry* e) = 0;
    virtual void disarm_timer(detail::TimerEntry* e) = 0;

protected:
    ~Clock() = default;
};

// The monotonic clock of the machine (one timer thread serves every registration).
Clock& steady_clock();

// A clock that moves only when told to; timers that fall due fire during advance().
class TestClock final : public Clock {
public:
    explicit TestClock(TimePoint start = TimePoint(std::chrono::hours(1)));
    ~TestClock();
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    TimePoint now() const override;
    bool arm_timer(detail::TimerEntry* e) override;
    void disarm_timer(detail::TimerEntry* e) override;

    void advance(Duration d);
    void set(TimePoint t);
    // How many timers are registered now (lets a test see that a task has gone to sleep).
    std::size_t pending_timers() const;

    struct State;

private:
    State* s_;
};

class SleepEvent final : public detail::EventBase {
public:
    using value_type = std::monostate;
    SleepEvent(Clock& clock, TimePoint deadline) : clock_(&clock), deadline_(deadline) {}
    SleepEvent(SleepEvent&& o) noexcept : clock_(o.clock_), deadline_(o.deadline_) {}
    ~SleepEvent() { disarm(nullptr); }
    bool poll() override { return clock_->now() >= deadline_; }
    bool arm(detail::Waiter* w) override;
    void disarm(detail::Waiter* w) override;
    value_type take() { return {}; }

private:
    Clock* clock_;
    TimePoint deadline_;
    detail::TimerEntry entry_;
};

inline SleepEvent on_deadline(TimePoint t, Clock& clock = steady_clock()) {
    return SleepEvent(clock, t);
}
inline EventAwaiter<SleepEvent> sleep_until(TimePoint t, Clock& clock = steady_clock()) {
    return EventAwaiter<SleepEvent>(SleepEvent(clock, t));
}
inline EventAwaiter<SleepEvent> sleep(Duration d, Clock& clock = steady_clock()) {
    return sleep_until(clock.now() + d, clock);
}

class Interval;
class TickEvent final : public detail::EventBase {
public:
    // The instant at which the tick was due.
    using value_type = TimePoint;
    explicit TickEvent(Interval& iv) : iv_(&iv) {}
    TickEvent(TickEvent&& o) noexcept : iv_(o.iv_) {}
    ~TickEvent() { disarm(nullptr); }
    bool poll() override;
    bool arm(detail::Waiter* w) override;
    void disarm(detail::Waiter* w) override;
    value_type take() { return taken_; }

private:
    Interval* iv_;
    TimePoint taken_{};
    detail::TimerEntry entry_;
};

// A periodic timer. The first tick is due at creation, later ones on the grid creation + k ×
// period. Ticks that fell due while the owner was busy come one per wait, at once, until the
// timer has caught up; the grid never shifts.
class Interval {
public:
    explicit Interval(Duration period, Clock& clock = steady_clock())
        : clock_(&clock), period_(period), next_(clock.now()) {}

    TickEvent on_tick() { return TickEvent(*this); }
    EventAwaiter<TickEvent> tick() { return EventAwaiter<TickEvent>(on_tick()); }
    TimePoint next_due() const noexcept { return next_; }
    Duration period() const noexcept { return period_; }
    Clock& clock() const noexcept { return *clock_; }

private:
    friend class TickEvent;
    Clock* clock_;
    Duration period_;
    TimePoint next_;
};

}  // namespace velmora::runtime
