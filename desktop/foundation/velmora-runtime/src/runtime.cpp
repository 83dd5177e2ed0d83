#include "velmora/runtime/runtime.hpp"

#include "velmora/runtime/asio.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <vector>

#include "velmora/runtime/thread.hpp"

namespace velmora::runtime {

namespace detail {

std::string panic_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return std::string("task panicked: ") + ex.what();
    } catch (...) {
        return "task panicked: unknown exception";
    }
}

namespace {

// The frame of a top-level task: it destroys itself when done and leaves the run time's list.
struct RootTask {
    struct promise_type {
        Executor executor;
        RootTask get_return_object() noexcept {
            return RootTask{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct Final {
            promise_type* p;
            bool await_ready() noexcept {
                p->executor.impl()->release(std::coroutine_handle<promise_type>::from_promise(*p));
                return true;
            }
            void await_suspend(std::coroutine_handle<>) noexcept {}
            void await_resume() noexcept {}
        };
        Final final_suspend() noexcept { return Final{this}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept {
            std::string text = panic_text(std::current_exception());
            std::fprintf(stderr, "thread '%s' %s\n", std::string(current_thread_name()).c_str(),
                         text.c_str());
        }
    };
    std::coroutine_handle<promise_type> h;
};

RootTask run_root(Task<void> task) {
    co_await std::move(task);
}

}  // namespace

void spawn_root(Executor ex, Task<void> task) {
    if (!ex) throw std::logic_error("spawn outside a run time");
    RootTask root = run_root(std::move(task));
    root.h.promise().executor = ex;
    ex.impl()->adopt(root.h);
    ex.post(root.h);
}

}  // namespace detail

namespace {

// Threads for blocking work: grown on demand up to a limit; idle threads leave after a while.
class BlockingPool {
public:
    BlockingPool(Executor owner, std::size_t max_threads, std::string name)
        : owner_(owner),
          max_threads_(std::max<std::size_t>(max_threads, 1)),
          name_(std::move(name)) {}

    void spawn(detail::Job job) {
        std::unique_lock lock(mu_);
        if (shutdown_) return;  // dropped: its join handle reports the task as cancelled
        queue_.push_back(std::move(job));
        if (idle_ > 0) {
            cv_.notify_one();
        } else if (threads_ < max_threads_) {
            ++threads_;
            spawn_thread(name_, [this] { run(); }).detach();
        }
    }

    // Lets running jobs finish, drops queued ones and waits for every thread to leave.
    void shutdown() {
        std::deque<detail::Job> dropped;
        std::unique_lock lock(mu_);
        shutdown_ = true;
        dropped.swap(queue_);
        cv_.notify_all();
        done_cv_.wait(lock, [this] { return threads_ == 0; });
        lock.unlock();
        dropped.clear();
    }

private:
    void run() {
        // Jobs may spawn tasks on the run time that owns the pool.
        Executor::Scope scope(owner_);
        std::unique_lock lock(mu_);
        for (;;) {
            if (!queue_.empty()) {
                detail::Job job = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                job();
                job = detail::Job();
                lock.lock();
                continue;
            }
            if (shutdown_) break;
            ++idle_;
            bool woke = cv_.wait_for(lock, std::chrono::seconds(10),
                                     [this] { return !queue_.empty() || shutdown_; });
            --idle_;
            if (!woke) break;
        }
        if (--threads_ == 0) done_cv_.notify_all();
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable done_cv_;
    std::deque<detail::Job> queue_;
    Executor owner_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    std::size_t max_threads_;
    std::string name_;
    bool shutdown_ = false;
};

}  // namespace

struct Runtime::Impl final : Executor::Impl {
    explicit Impl(RuntimeOptions o)
        : options(std::move(o)),
          io(options.current_thread ? 1 : static_cast<int>(worker_count())),
          guard(io.get_executor()),
          blocking(Executor(this), options.max_blocking_threads, options.blocking_thread_name) {}

    std::size_t worker_count() const {
        if (options.worker_threads) return options.worker_threads;
        return std::max(1u, std::thread::hardware_concurrency());
    }

    void post(Executor::Callback fn, void* arg) override {
        asio::post(io, [fn, arg] { fn(arg); });
    }

    // Wakes wait in a queue of their own, taken by one job at a time. Posting that job (which
    // may wake a sleeping worker) is needed only when none is queued or running: a running job
    // takes the wakes queued meanwhile before it ends.
    void post_wakes(const Executor::Wake* w, std::size_t count) override {
        {
            std::lock_guard lock(wakes_mu);
            wakes.insert(wakes.end(), w, w + count);
            if (wake_job_queued) return;
            wake_job_queued = true;
        }
        asio::post(io, [this] { run_wakes(); });
    }

    void run_wakes() {
        // Bounded, so that a steady stream of wakes still lets this worker's other jobs (timers,
        // I/O, a block_on's end) through: after that many rounds the job queues itself again.
        constexpr int kRounds = 64;
        for (int round = 0; round < kRounds; ++round) {
            {
                std::lock_guard lock(wakes_mu);
                if (wakes.empty()) {
                    wake_job_queued = false;
                    return;
                }
                wakes.swap(running_wakes);
            }
            for (const Executor::Wake& w : running_wakes) w.fn(w.arg);
            running_wakes.clear();
        }
        asio::post(io, [this] { run_wakes(); });
    }
    void adopt(std::coroutine_handle<> root) override {
        std::lock_guard lock(roots_mu);
        roots.insert(root.address());
    }
    void release(std::coroutine_handle<> root) override {
        std::lock_guard lock(roots_mu);
        roots.erase(root.address());
    }

    void start() {
        if (options.current_thread) return;
        std::size_t n = worker_count();
        for (std::size_t i = 0; i < n; ++i) {
            workers.push_back(spawn_thread(options.thread_name, [this] {
                Executor::Scope scope{Executor(this)};
                io.run();
            }));
        }
    }

    void shutdown() {
        guard.reset();
        io.stop();
        for (auto& t : workers) t.join();
        workers.clear();
        // Drop the tasks still alive. Destroying one may end others (their frames own each
        // other's channels), so take them one at a time.
        for (;;) {
            void* address = nullptr;
            {
                std::lock_guard lock(roots_mu);
                if (roots.empty()) break;
                address = *roots.begin();
                roots.erase(roots.begin());
            }
            std::coroutine_handle<>::from_address(address).destroy();
        }
        blocking.shutdown();
    }

    RuntimeOptions options;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    BlockingPool blocking;
    std::vector<std::thread> workers;
    std::mutex roots_mu;
    std::unordered_set<void*> roots;
    std::mutex wakes_mu;
    std::vector<Executor::Wake> wakes;  // FIFO
    bool wake_job_queued = false;
    std::vector<Executor::Wake> running_wakes;  // only the one wake job touches it
};

namespace detail {
void spawn_blocking_job(Executor ex, Job job) {
    if (!ex) ex = Executor::current();
    auto* impl = ex ? dynamic_cast<Runtime::Impl*>(ex.impl()) : nullptr;
    if (!impl) throw std::logic_error("spawn_blocking outside a run time");
    impl->blocking.spawn(std::move(job));
}
}  // namespace detail

asio::io_context& io_context_of(Executor ex) {
    if (!ex) ex = Executor::current();
    auto* impl = ex ? dynamic_cast<Runtime::Impl*>(ex.impl()) : nullptr;
    if (!impl) throw std::logic_error("io_context_of outside a run time");
    return impl->io;
}

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    impl_->start();
}

Runtime::~Runtime() {
    impl_->shutdown();
}

Executor Runtime::executor() const noexcept {
    return Executor(impl_.get());
}

void Runtime::block_on_void(Task<void> task) {
    struct State {
        std::exception_ptr error;
        std::atomic<bool> done{false};
    };
    auto state = std::make_shared<State>();
    // The waiting thread may return as soon as it sees `done`; the wrapper's own reference keeps
    // the flag alive until its notify has finished.
    auto wrapper = [](Task<void> t, std::shared_ptr<State> st) -> Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            st->error = std::current_exception();
        }
        st->done.store(true, std::memory_order_release);
        st->done.notify_all();
    };
    detail::spawn_root(executor(), wrapper(std::move(task), state));
    if (impl_->options.current_thread) {
        Executor::Scope scope{executor()};
        while (!state->done.load(std::memory_order_acquire)) {
            if (impl_->io.run_one() == 0) break;
        }
    } else {
        while (!state->done.load(std::memory_order_acquire)) {
            state->done.wait(false, std::memory_order_acquire);
        }
    }
    if (state->error) std::rethrow_exception(state->error);
}

}  // namespace velmora::runtime
