#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "velmora/runtime/detail/waiter.hpp"

namespace velmora::runtime {

namespace detail {

struct LockWaiter : SingleWaiter {
    bool exclusive = true;
};

// A fair lock with shared and exclusive holders: requests are granted strictly in arrival
// order (readers that arrive behind a waiting writer wait too), and a release hands the lock
// straight to the waiters at the front, so nobody can barge in between.
class FairLockCore {
public:
    bool try_acquire(bool exclusive);
    // Acquires now (true) or queues w (false; w is notified once it holds the lock).
    bool start(LockWaiter* w);
    // Gives up a queued request; true when it had already been granted (the caller then holds
    // the lock and must release it).
    bool cancel(LockWaiter* w);
    void release(bool exclusive);

private:
    void grant_locked();
    std::mutex mu_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    WaiterList queue_;
};

// `co_await` (task) or wait() (thread) for one grant of a FairLockCore; yields Guard.
template <typename Guard, typename Owner>
class [[nodiscard]] LockAwaiter {
public:
    LockAwaiter(Owner* owner, FairLockCore* core, bool exclusive) : owner_(owner), core_(core) {
        w_.exclusive = exclusive;
    }
    LockAwaiter(LockAwaiter&& o) noexcept : owner_(o.owner_), core_(o.core_) {
        w_.exclusive = o.w_.exclusive;
    }
    ~LockAwaiter() {
        if (started_ && !consumed_ && core_->cancel(&w_)) core_->release(w_.exclusive);
    }

    bool await_ready() { return ready_ = core_->try_acquire(w_.exclusive); }
    template <typename P>
    bool await_suspend(std::coroutine_handle<P> h) {
        w_.prepare_task(h, executor_of(h));
        return !begin();
    }
    Guard await_resume() {
        if (started_ && !ready_) core_->cancel(&w_);  // waits out the notifier; always granted
        consumed_ = true;
        return Guard(owner_);
    }
    Guard wait() {
        if (!await_ready()) {
            w_.prepare_thread();
            if (!begin()) w_.wait_thread();
        }
        return await_resume();
    }

private:
    bool begin() {
        started_ = true;
        // Once queued, the grant may resume the task on another thread at once: touch nothing
        // of this awaiter after a false start().
        if (!core_->start(&w_)) return false;
        ready_ = true;
        return true;
    }
    Owner* owner_;
    FairLockCore* core_;
    LockWaiter w_;
    bool started_ = false;
    bool ready_ = false;
    bool consumed_ = false;
};

}  // namespace detail

template <typename T>
class Mutex;

// Holds a Mutex until it goes out of scope.
template <typename T>
class MutexGuard {
public:
    explicit MutexGuard(Mutex<T>* m) : m_(m) {}
    MutexGuard(MutexGuard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    MutexGuard& operator=(MutexGuard&&) = delete;
    ~MutexGuard() { unlock(); }
    void unlock();
    T& operator*() const noexcept;
    T* operator->() const noexcept { return &**this; }

private:
    Mutex<T>* m_;
};

// An asynchronous mutual-exclusion lock, granted in request order. Waiting for it suspends a
// task (or blocks a plain thread) instead of blocking a worker thread.
template <typename T = std::monostate>
class Mutex {
public:
    Mutex() = default;
    explicit Mutex(T value) : value_(std::move(value)) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    detail::LockAwaiter<MutexGuard<T>, Mutex> lock() { return {this, &core_, true}; }
    std::optional<MutexGuard<T>> try_lock() {
        if (!core_.try_acquire(true)) return std::nullopt;
        return MutexGuard<T>(this);
    }
    MutexGuard<T> blocking_lock() { return lock().wait(); }

private:
    friend class MutexGuard<T>;
    detail::FairLockCore core_;
    T value_{};
};

template <typename T>
void MutexGuard<T>::unlock() {
    if (m_) std::exchange(m_, nullptr)->core_.release(true);
}
template <typename T>
T& MutexGuard<T>::operator*() const noexcept {
    return m_->value_;
}

template <typename T>
class RwLock;

template <typename T>
class ReadGuard {
public:
    explicit ReadGuard(RwLock<T>* l) : l_(l) {}
    ReadGuard(ReadGuard&& o) noexcept : l_(std::exchange(o.l_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() { unlock(); }
    void unlock();
    const T& operator*() const noexcept;
    const T* operator->() const noexcept { return &**this; }

private:
    RwLock<T>* l_;
};

template <typename T>
class WriteGuard {
public:
    explicit WriteGuard(RwLock<T>* l) : l_(l) {}
    WriteGuard(WriteGuard&& o) noexcept : l_(std::exchange(o.l_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() { unlock(); }
    void unlock();
    T& operator*() const noexcept;
    T* operator->() const noexcept { return &**this; }

private:
    RwLock<T>* l_;
};

// A fair read-write lock: many readers or one writer, granted strictly in request order, so a
// waiting writer is never starved by a stream of readers. Usable from tasks (co_await) and
// from plain threads (blocking_*).
template <typename T = std::monostate>
class RwLock {
public:
    RwLock() = default;
    explicit RwLock(T value) : value_(std::move(value)) {}
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    detail::LockAwaiter<ReadGuard<T>, RwLock> read() { return {this, &core_, false}; }
    detail::LockAwaiter<WriteGuard<T>, RwLock> write() { return {this, &core_, true}; }
    std::optional<ReadGuard<T>> try_read() {
        if (!core_.try_acquire(false)) return std::nullopt;
        return ReadGuard<T>(this);
    }
    std::optional<WriteGuard<T>> try_write() {
        if (!core_.try_acquire(true)) return std::nullopt;
        return WriteGuard<T>(this);
    }
    ReadGuard<T> blocking_read() { return read().wait(); }
    WriteGuard<T> blocking_write() { return write().wait(); }

private:
    friend class ReadGuard<T>;
    friend class WriteGuard<T>;
    detail::FairLockCore core_;
    T value_{};
};

template <typename T>
void ReadGuard<T>::unlock() {
    if (l_) std::exchange(l_, nullptr)->core_.release(false);
}
template <typename T>
const T& ReadGuard<T>::operator*() const noexcept {
    return l_->value_;
}
template <typename T>
void WriteGuard<T>::unlock() {
    if (l_) std::exchange(l_, nullptr)->core_.release(true);
}
template <typename T>
T& WriteGuard<T>::operator*() const noexcept {
    return l_->value_;
}

}  // namespace velmora::runtime
