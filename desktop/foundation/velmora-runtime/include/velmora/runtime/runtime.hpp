#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "velmora/base/result.hpp"
#include "velmora/runtime/detail/job.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::runtime {

namespace detail {
// Starts a detached top-level task on ex. The run time keeps track of it, so that shutting the
// run time down drops the tasks still alive.
void spawn_root(Executor ex, Task<void> task);
// Runs job on the blocking pool of the run time behind ex (the current one when ex is empty).
void spawn_blocking_job(Executor ex, Job job);
std::string panic_text(std::exception_ptr e);
}  // namespace detail

template <typename T>
class JoinEvent final : public detail::EventBase {
public:
    // The task's value; an error when it threw ("task panicked: ...") or was dropped unfinished
    // by a run time's shutdown ("task was cancelled").
    using value_type = Result<T>;
    explicit JoinEvent(OneshotEvent<Result<T>> inner) : inner_(std::move(inner)) {}
    bool poll() override { return inner_.poll(); }
    bool arm(detail::Waiter* w) override { return inner_.arm(w); }
    void disarm(detail::Waiter* w) override { inner_.disarm(w); }
    value_type take() {
        auto r = inner_.take();
        if (!r.ok()) return Err("task was cancelled");
        return std::move(*r);
    }

private:
    OneshotEvent<Result<T>> inner_;
};

// The end of a spawned task. Dropping it detaches the task.
template <typename T>
class JoinHandle {
public:
    JoinHandle() = default;
    explicit JoinHandle(OneshotReceiver<Result<T>> rx) : rx_(std::move(rx)) {}

    explicit operator bool() const noexcept { return static_cast<bool>(rx_); }
    JoinEvent<T> on_join() { return JoinEvent<T>(rx_.on_recv()); }
    EventAwaiter<JoinEvent<T>> join() { return EventAwaiter<JoinEvent<T>>(on_join()); }
    auto operator co_await() { return join(); }
    // Blocks the calling thread until the task has ended.
    Result<T> blocking_join() { return join().wait(); }

private:
    OneshotReceiver<Result<T>> rx_;
};

namespace detail {
template <typename T>
Task<void> run_joined(Task<T> task, OneshotSender<Result<T>> tx) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            (void)tx.send(Status{});
        } else {
            (void)tx.send(Result<T>(co_await std::move(task)));
        }
    } catch (...) {
        (void)tx.send(Err(panic_text(std::current_exception())));
    }
}

template <typename T>
Task<void> store_into(Task<T> task, std::optional<T>* out) {
    out->emplace(co_await std::move(task));
}
}  // namespace detail

// Runs task on its own on ex.
template <typename T>
JoinHandle<T> spawn(Executor ex, Task<T> task) {
    auto [tx, rx] = oneshot<Result<T>>();
    detail::spawn_root(ex, detail::run_joined(std::move(task), std::move(tx)));
    return JoinHandle<T>(std::move(rx));
}
// Runs task on its own on the executor of the calling thread (inside a run time).
template <typename T>
JoinHandle<T> spawn(Task<T> task) {
    return spawn(Executor::current(), std::move(task));
}

// Runs f() on the run time's pool of threads for blocking work and yields its result.
template <typename F, typename R = std::invoke_result_t<F&>>
JoinHandle<R> spawn_blocking(Executor ex, F f) {
    auto [tx, rx] = oneshot<Result<R>>();
    detail::spawn_blocking_job(
        ex, detail::Job([f = std::move(f), tx = std::move(tx)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    f();
                    (void)tx.send(Status{});
                } else {
                    (void)tx.send(Result<R>(f()));
                }
            } catch (...) {
                (void)tx.send(Err(detail::panic_text(std::current_exception())));
            }
        }));
    return JoinHandle<R>(std::move(rx));
}
template <typename F>
auto spawn_blocking(F f) {
    return spawn_blocking(Executor{}, std::move(f));
}

struct RuntimeOptions {
    // Worker threads; 0: one per processor. Ignored by a current-thread run time.
    std::size_t worker_threads = 0;
    // A current-thread run time runs its tasks only inside block_on, on the calling thread.
    bool current_thread = false;
    std::string thread_name = "runtime-worker";
    std::size_t max_blocking_threads = 512;
    std::string blocking_thread_name = "runtime-blocking";
};

// An asynchronous run time: worker threads that run tasks (Asio underneath), plus a pool of
// threads for blocking work. Destroying it stops the workers and drops the tasks still alive.
class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executor executor() const noexcept;

    template <typename T>
    JoinHandle<T> spawn(Task<T> task) {
        return runtime::spawn(executor(), std::move(task));
    }
    template <typename F>
    auto spawn_blocking(F f) {
        return runtime::spawn_blocking(executor(), std::move(f));
    }

    // Runs task to completion, blocking the calling thread (which must not be one of the run
    // time's own), and returns its value; an exception it throws is rethrown here.
    template <typename T>
    T block_on(Task<T> task) {
        if constexpr (std::is_void_v<T>) {
            block_on_void(std::move(task));
        } else {
            std::optional<T> out;
            block_on_void(detail::store_into(std::move(task), &out));
            return std::move(*out);
        }
    }

    struct Impl;

private:
    void block_on_void(Task<void> task);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::runtime
