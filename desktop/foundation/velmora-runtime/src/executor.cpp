#include "velmora/runtime/executor.hpp"

namespace velmora::runtime {

namespace {
thread_local Executor::Impl* current_impl = nullptr;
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

}  // namespace velmora::runtime
