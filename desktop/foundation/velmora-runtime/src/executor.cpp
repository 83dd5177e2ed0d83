#include "velmora/runtime/executor.hpp"

#include <cstdlib>
#include <cstring>

namespace velmora::runtime {

namespace {
thread_local Executor::Impl* current_impl = nullptr;
thread_local detail::WakeBatch* current_batch = nullptr;
}  // namespace

void Executor::Impl::post_wakes(const Wake* wakes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) post(wakes[i].fn, wakes[i].arg);
}

void Executor::post(Callback fn, void* arg) const {
    impl_->post(fn, arg);
}

Executor Executor::current() noexcept {
    return Executor(current_impl);
}

Executor::Scope::Scope(Executor ex) noexcept : saved_(current_impl) {
    current_impl = ex.impl_;
}

Executor::Scope::~Scope() {
    current_impl = saved_;
}

namespace detail {

WakeBatch::WakeBatch() noexcept : saved_(current_batch) {
    current_batch = this;
}

WakeBatch::~WakeBatch() {
    current_batch = saved_;
    flush();
    if (impls_ != inline_impls_) {
        std::free(impls_);
        std::free(wakes_);
    }
}

bool WakeBatch::grow() noexcept {
    std::size_t grown = capacity_ * 2;
    auto* impls = static_cast<Executor::Impl**>(std::malloc(grown * sizeof(Executor::Impl*)));
    auto* wakes = static_cast<Executor::Wake*>(std::malloc(grown * sizeof(Executor::Wake)));
    if (!impls || !wakes) {
        std::free(impls);
        std::free(wakes);
        return false;
    }
    std::memcpy(impls, impls_, count_ * sizeof(Executor::Impl*));
    std::memcpy(wakes, wakes_, count_ * sizeof(Executor::Wake));
    if (impls_ != inline_impls_) {
        std::free(impls_);
        std::free(wakes_);
    }
    impls_ = impls;
    wakes_ = wakes;
    capacity_ = grown;
    return true;
}

void WakeBatch::add(Executor ex, Executor::Callback fn, void* arg) {
    // Called from a notification, which cannot fail: without room, this one goes alone.
    if (count_ == capacity_ && !grow()) {
        ex.post(fn, arg);
        return;
    }
    impls_[count_] = ex.impl();
    wakes_[count_] = Executor::Wake{fn, arg};
    ++count_;
}

void WakeBatch::flush() noexcept {
    // Order the wakes by run time, keeping each run time's own order, then hand each run time
    // its run. Nearly always there is a single one and nothing moves.
    std::size_t start = 0;
    while (start < count_) {
        Executor::Impl* impl = impls_[start];
        std::size_t end = start + 1;
        for (std::size_t i = start + 1; i < count_; ++i) {
            if (impls_[i] != impl) continue;
            // Bring wake i down to `end`, shifting the others of the gap up by one.
            Executor::Wake w = wakes_[i];
            std::memmove(impls_ + end + 1, impls_ + end, (i - end) * sizeof(Executor::Impl*));
            std::memmove(wakes_ + end + 1, wakes_ + end, (i - end) * sizeof(Executor::Wake));
            impls_[end] = impl;
            wakes_[end] = w;
            ++end;
        }
        impl->post_wakes(wakes_ + start, end - start);
        start = end;
    }
    count_ = 0;
}

void post_wake(Executor ex, Executor::Callback fn, void* arg) {
    if (current_batch)
        current_batch->add(ex, fn, arg);
    else
        ex.post(fn, arg);
}

}  // namespace detail

}  // namespace velmora::runtime
