#pragma once
// Reading the main process's store: a view is a shared handle to the lock that holds it. Reads
// run under the read lock; a snapshot is a whole deep copy.

#include <memory>
#include <type_traits>
#include <utility>

#include "velmora/runtime/sync.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/store/model/root.hpp"

namespace velmora::store {

using StoreLock = runtime::RwLock<Store>;

class StoreView {
public:
    explicit StoreView(std::shared_ptr<StoreLock> lock) : lock_(std::move(lock)) {}
    StoreLock& lock() const noexcept { return *lock_; }

private:
    std::shared_ptr<StoreLock> lock_;
};

// Runs `read` with the store under the read lock and gives its result. `read` must not wait
// for anything; it copies out what the caller keeps.
template <typename F>
runtime::Task<std::invoke_result_t<F&, const Store&>> read_store(StoreView view, F read) {
    auto guard = co_await view.lock().read();
    if constexpr (std::is_void_v<std::invoke_result_t<F&, const Store&>>) {
        read(*guard);
    } else {
        co_return read(*guard);
    }
}

// A deep copy of the whole store (its `patch_sequence` included), taken under the read lock.
runtime::Task<Store> read_store_snapshot(StoreView view);

}  // namespace velmora::store
