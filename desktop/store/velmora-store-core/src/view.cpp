#include "velmora/store_core/view.hpp"

namespace velmora::store {

runtime::Task<Store> read_store_snapshot(StoreView view) {
    auto guard = co_await view.lock().read();
    co_return Store(*guard);
}

}  // namespace velmora::store
