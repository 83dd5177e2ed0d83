#include "velmora/runtime/time.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "velmora/runtime/thread.hpp"

namespace velmora::runtime {

namespace {

struct EntryOrder {
    bool operator()(const detail::TimerEntry* a, const detail::TimerEntry* b) const noexcept {
        if (a->deadline != b->deadline) return a->deadline < b->deadline;
        return a < b;
    }
};

// Registered timers in deadline order; every call needs the owner's lock.
class TimerSet {
public:
    void insert(detail::TimerEntry* e) {
        set_.insert(e);
        e->linked.store(true, std::memory_order_relaxed);
    }
    void erase(detail::TimerEntry* e) {
        if (!e->linked.load(std::memory_order_relaxed)) return;
        set_.erase(e);
        e->linked.store(false, std::memory_order_release);
    }
    // Notifies every entry due at `now`.
    void fire(TimePoint now) {
        while (!set_.empty() && (*set_.begin())->deadline <= now) {
            detail::TimerEntry* e = *set_.begin();
            set_.erase(set_.begin());
            e->notify_fn(e);
            e->linked.store(false, std::memory_order_release);
        }
    }
    bool empty() const { return set_.empty(); }
    TimePoint earliest() const { return (*set_.begin())->deadline; }
    std::size_t size() const { return set_.size(); }

private:
    std::set<detail::TimerEntry*, EntryOrder> set_;
};

class SteadyClock final : public Clock {
public:
    SteadyClock() {
        spawn_thread("velmora-timer", [this] { run(); }).detach();
    }

    TimePoint now() const override {
        return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
    }
    bool arm_timer(detail::TimerEntry* e) override {
        std::lock_guard lock(mu_);
        if (now() >= e->deadline) return true;
        bool earliest = timers_.empty() || e->deadline < timers_.earliest();
        timers_.insert(e);
        if (earliest) cv_.notify_one();
        return false;
    }
    void disarm_timer(detail::TimerEntry* e) override {
        std::lock_guard lock(mu_);
        timers_.erase(e);
    }

private:
    [[noreturn]] void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            if (timers_.empty()) {
                cv_.wait(lock);
            } else {
                cv_.wait_until(lock, std::chrono::steady_clock::time_point(
                                         timers_.earliest().time_since_epoch()));
            }
            timers_.fire(now());
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    TimerSet timers_;
};

}  // namespace

Clock& steady_clock() {
    // Never destroyed: its timer thread serves the process until it exits.
    static SteadyClock* clock = new SteadyClock();
    return *clock;
}

struct TestClock::State {
    mutable std::mutex mu;
    TimePoint now;
    TimerSet timers;
};

TestClock::TestClock(TimePoint start) : s_(new State{{}, start, {}}) {}
TestClock::~TestClock() {
    delete s_;
}

TimePoint TestClock::now() const {
    std::lock_guard lock(s_->mu);
    return s_->now;
}

bool TestClock::arm_timer(detail::TimerEntry* e) {
    std::lock_guard lock(s_->mu);
    if (s_->now >= e->deadline) return true;
    s_->timers.insert(e);
    return false;
}

void TestClock::disarm_timer(detail::TimerEntry* e) {
    std::lock_guard lock(s_->mu);
    s_->timers.erase(e);
}

void TestClock::advance(Duration d) {
    std::lock_guard lock(s_->mu);
    s_->now += d;
    s_->timers.fire(s_->now);
}

void TestClock::set(TimePoint t) {
    std::lock_guard lock(s_->mu);
    s_->now = t;
    s_->timers.fire(s_->now);
}

std::size_t TestClock::pending_timers() const {
    std::lock_guard lock(s_->mu);
    return s_->timers.size();
}

bool SleepEvent::arm(detail::Waiter* w) {
    entry_.deadline = deadline_;
    entry_.target = w;
    return clock_->arm_timer(&entry_);
}

void SleepEvent::disarm(detail::Waiter*) {
    if (entry_.linked.load(std::memory_order_acquire)) clock_->disarm_timer(&entry_);
}

bool TickEvent::poll() {
    if (iv_->clock_->now() < iv_->next_) return false;
    taken_ = iv_->next_;
    iv_->next_ += iv_->period_;
    return true;
}

bool TickEvent::arm(detail::Waiter* w) {
    entry_.deadline = iv_->next_;
    entry_.target = w;
    return iv_->clock_->arm_timer(&entry_);
}

void TickEvent::disarm(detail::Waiter*) {
    if (entry_.linked.load(std::memory_order_acquire)) iv_->clock_->disarm_timer(&entry_);
}

}  // namespace velmora::runtime
