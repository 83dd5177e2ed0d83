#pragma once

#include <coroutine>

namespace velmora::runtime {

// Where woken tasks continue: a type-erased handle to a run time's scheduler. Copies are cheap;
// the run time that made it must outlive every copy that is still used.
class Executor {
public:
    using Callback = void (*)(void*);

    class Impl {
    public:
        virtual void post(Callback fn, void* arg) = 0;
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
    static void resume_handle(void* address) {
        std::coroutine_handle<>::from_address(address).resume();
    }
    Impl* impl_ = nullptr;
};

namespace detail {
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
