#pragma once
// A copy of the store kept in step with the manager's: subscribe first, then take a snapshot,
// then apply every `Patch` update by the sequence rule (records the snapshot already holds are
// skipped). After a lag report, or records that do not apply, take a new snapshot. Taking the
// snapshot before subscribing would lose what was sent in between.

#include <cstdint>
#include <optional>

#include "velmora/runtime/task.hpp"
#include "velmora/store_core/manager.hpp"

namespace velmora::store {

struct ReplicaStep {
    enum class Kind : std::uint8_t {
        Patch,     // `update` was a Patch update and is applied
        History,   // `update` was a History update (the copy holds no depths)
        Snapshot,  // the copy was replaced by a new snapshot; `lost` updates were skipped
        Closed,    // the manager is gone and every update was read
    };
    Kind kind;
    std::optional<StoreUpdate> update;
    std::uint64_t lost = 0;
};

class StoreReplica {
public:
    // Subscribes, then takes the first snapshot.
    static runtime::Task<StoreReplica> follow(const StoreManager& manager);
    // For a receiver subscribed before this call.
    static runtime::Task<StoreReplica> follow(StoreView view, StoreUpdateReceiver receiver);

    const Store& store() const noexcept { return store_; }

    // Waits for the next update and brings the copy up to it.
    runtime::Task<ReplicaStep> next();

private:
    StoreReplica(StoreView view, StoreUpdateReceiver receiver, Store store)
        : view_(std::move(view)), receiver_(std::move(receiver)), store_(std::move(store)) {}
    runtime::Task<ReplicaStep> resnapshot(std::uint64_t lost);

    StoreView view_;
    StoreUpdateReceiver receiver_;
    Store store_;
};

}  // namespace velmora::store
