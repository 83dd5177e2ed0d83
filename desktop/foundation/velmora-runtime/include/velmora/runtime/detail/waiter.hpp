#pragma once

#include <atomic>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "velmora/runtime/executor.hpp"

namespace velmora::runtime::detail {

// A node that a waiting task or thread puts into a primitive's wait list. The primitive notifies
// it under its own lock: it unlinks the node, calls notify_fn, and only then clears `linked`
// (the last touch). Whoever owns the node must therefore, before dropping it, check `linked`
// and, when set, take the primitive's lock and unlink it: that also waits out a notifier that is
// still busy with the node.
struct Waiter {
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    std::atomic<bool> linked{false};
    void (*notify_fn)(Waiter*) noexcept = nullptr;
};

// Intrusive FIFO of waiters; every call needs the owning primitive's lock.
class WaiterList {
public:
    bool empty() const noexcept { return head_ == nullptr; }
    Waiter* front() const noexcept { return head_; }

    void push_back(Waiter* w) noexcept {
        w->prev = tail_;
        w->next = nullptr;
        if (tail_)
            tail_->next = w;
        else
            head_ = w;
        tail_ = w;
        w->linked.store(true, std::memory_order_relaxed);
    }
    // Unlinks w without notifying it (the owner gives up waiting).
    void remove(Waiter* w) noexcept {
        if (!w->linked.load(std::memory_order_relaxed)) return;
        unlink(w);
        w->linked.store(false, std::memory_order_release);
    }
    // Unlinks w and notifies it.
    static void notify(WaiterList& list, Waiter* w) noexcept {
        list.unlink(w);
        w->notify_fn(w);
        w->linked.store(false, std::memory_order_release);
    }
    void notify_one() noexcept {
        if (head_) notify(*this, head_);
    }
    void notify_all() noexcept {
        while (head_) notify(*this, head_);
    }

private:
    void unlink(Waiter* w) noexcept {
        if (w->prev)
            w->prev->next = w->next;
        else
            head_ = w->next;
        if (w->next)
            w->next->prev = w->prev;
        else
            tail_ = w->prev;
        w->prev = w->next = nullptr;
    }
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
};

// A waiter for one task or one blocked thread: a notification resumes the task on its executor
// or wakes the thread.
struct SingleWaiter : Waiter {
    std::coroutine_handle<> handle;
    Executor executor;
    std::atomic<std::uint32_t> woken{0};

    SingleWaiter() { notify_fn = &notify_impl; }

    void prepare_task(std::coroutine_handle<> h, Executor ex) noexcept {
        handle = h;
        executor = ex;
    }
    void prepare_thread() noexcept {
        handle = nullptr;
        woken.store(0, std::memory_order_relaxed);
    }
    // Blocks the calling thread until notified (thread form only).
    void wait_thread() noexcept {
        while (woken.load(std::memory_order_acquire) == 0) woken.wait(0, std::memory_order_acquire);
    }

private:
    static void notify_impl(Waiter* w) noexcept {
        auto* self = static_cast<SingleWaiter*>(w);
        if (self->handle) {
            post_wake(self->executor, &Executor::resume_handle, self->handle.address());
        } else {
            self->woken.store(1, std::memory_order_release);
            self->woken.notify_one();
        }
    }
};

// How a type-erased container moves, copies and destroys values of its element type.
struct ValueOps {
    std::size_t size;
    std::size_t align;
    void (*move_construct)(void* dst, void* src) noexcept;
    void (*copy_construct)(void* dst, const void* src);
    void (*destroy)(void* p) noexcept;
};

template <typename T>
inline constexpr ValueOps value_ops_for{
    sizeof(T),
    alignof(T),
    [](void* dst, void* src) noexcept { ::new (dst) T(std::move(*static_cast<T*>(src))); },
    [](void* dst, const void* src) {
        if constexpr (std::is_copy_constructible_v<T>) ::new (dst) T(*static_cast<const T*>(src));
    },
    [](void* p) noexcept { static_cast<T*>(p)->~T(); },
};

}  // namespace velmora::runtime::detail
