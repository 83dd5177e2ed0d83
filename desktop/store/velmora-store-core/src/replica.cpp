#include "velmora/store_core/replica.hpp"

#include <variant>

#include "velmora/log/log.hpp"

namespace velmora::store {

namespace {
constexpr std::string_view kTarget = "velmora_store_core::replica";
}  // namespace

runtime::Task<StoreReplica> StoreReplica::follow(const StoreManager& manager) {
    StoreUpdateReceiver receiver = manager.subscribe_store_updates();
    co_return co_await follow(manager.clone_store_view(), std::move(receiver));
}

runtime::Task<StoreReplica> StoreReplica::follow(StoreView view, StoreUpdateReceiver receiver) {
    Store store = co_await read_store_snapshot(view);
    co_return StoreReplica(std::move(view), std::move(receiver), std::move(store));
}

runtime::Task<ReplicaStep> StoreReplica::resnapshot(std::uint64_t lost) {
    store_ = co_await read_store_snapshot(view_);
    co_return ReplicaStep{ReplicaStep::Kind::Snapshot, std::nullopt, lost};
}

runtime::Task<ReplicaStep> StoreReplica::next() {
    runtime::BroadcastResult<StoreUpdate> received = co_await receiver_.recv();
    if (auto* lagged = std::get_if<runtime::Lagged>(&received))
        co_return co_await resnapshot(lagged->count);
    if (std::holds_alternative<runtime::Closed>(received))
        co_return ReplicaStep{ReplicaStep::Kind::Closed, std::nullopt, 0};
    StoreUpdate& update = std::get<StoreUpdate>(received);
    if (update.is_history())
        co_return ReplicaStep{ReplicaStep::Kind::History, std::move(update), 0};
    AppliedRecords applied = apply_patch_records(store_, update.as_patch());
    if (!applied.ok()) {
        // A gap or a refused patch: this copy can no longer be trusted.
        log::warn(kTarget, "Taking a new snapshot: {}", applied.error().text());
        co_return co_await resnapshot(0);
    }
    co_return ReplicaStep{ReplicaStep::Kind::Patch, std::move(update), 0};
}

}  // namespace velmora::store
