#pragma once

#include <coroutine>
#include <cstddef>

namespace velmora::runtime {

// Where woken tasks continue: a type-erased handle to a run time's scheduler. Copies are cheap;
// the run time that made it must outlive every copy that is still used.
class Executor {
public:
    using Callback = void (*)(void*);
    // One resumption of a parked task or select.
    struct Wake {
        Callback fn;
        void* arg;
    };

    class Impl {
    public:
        virtual void post(Callback fn, void* arg) = 0;
        // Runs the wakes later, in order. A run time takes them all as one job, and a job that
        // is still taking wakes picks up later ones without waking another thread; the default
        // posts each on its own.
        virtual void post_wakes(const Wake* wakes, std::size_t count);
        // Top-level tasks: the run time drops those still alive when it shuts down.
        virtual void adopt(std::coroutine_handle<> root) = 0;
        virtual void release(std::coroutine_handle<> root) = 0;

    protected:
        ~Impl() = default;
    };

    Executor() = default;
    explicit Executor(Impl* impl) : impl_(impl) {}

    explicit operator bool() const noexcept { return impl_ != nullptr; }
    Impl* impl() const noexcept { return impl_; }
    friend bool operator==(const Executor&, const Executor&) = default;

    // Runs fn(arg) later on one of the executor's threads.
    void post(Callback fn, void* arg) const;
    void post(std::coroutine_handle<> h) const { post(&resume_handle, h.address()); }

    static void resume_handle(void* address) {
        std::coroutine_handle<>::from_address(address).resume();
    }

    // The executor whose thread is running the caller, or an empty one outside any run time.
    static Executor current() noexcept;
    // Marks the calling thread as running `ex` until the guard ends.
    class Scope {
    public:
        explicit Scope(Executor ex) noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Impl* saved_;
    };

private:
    Impl* impl_ = nullptr;
};

namespace detail {

// Gathers the wakes a primitive hands out while it notifies several waiters under its lock, so
// that they leave as one job per run time once the lock is released. While a batch lives, it is
// the calling thread's: `post_wake` adds to it. It is flushed when it ends; declare it before the
// primitive's lock guard so that the flush comes after the unlock.
class WakeBatch {
public:
    WakeBatch() noexcept;
    ~WakeBatch();
    WakeBatch(const WakeBatch&) = delete;
    WakeBatch& operator=(const WakeBatch&) = delete;

    void add(Executor ex, Executor::Callback fn, void* arg);

private:
    static constexpr std::size_t kInline = 8;
    bool grow() noexcept;
    void flush() noexcept;

    // Parallel arrays, so that the wakes of one run time can be handed over as they stand.
    Executor::Impl* inline_impls_[kInline];
    Executor::Wake inline_wakes_[kInline];
    Executor::Impl** impls_ = inline_impls_;
    Executor::Wake* wakes_ = inline_wakes_;
    std::size_t count_ = 0;
    std::size_t capacity_ = kInline;
    WakeBatch* saved_;
};

// Resumes fn(arg) on ex: into the calling thread's batch when one is open, else posted at once.
void post_wake(Executor ex, Executor::Callback fn, void* arg);

// The executor a suspended coroutine resumes on: its task's own, else the current thread's.
template <typename Promise>
Executor executor_of(std::coroutine_handle<Promise> h) noexcept {
    if constexpr (requires { h.promise().executor; }) {
        if (h.promise().executor) return h.promise().executor;
    }
    return Executor::current();
}
}  // namespace detail

}  // namespace velmora::runtime
