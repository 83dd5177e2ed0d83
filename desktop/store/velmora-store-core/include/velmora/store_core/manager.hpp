#pragma once
// The only writer of the main process's store. It turns one command at a time into patches
// through the reducer, numbers them from the store's counter, applies them, records undo
// history for the project commands that carry an interaction, and broadcasts every change while
// it still holds the store's write lock, so a reader never sees a state whose updates were not
// sent. Locks are taken in the order store, history table, project history.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/sync.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store/model/patches.hpp"
#include "velmora/store_core/history.hpp"
#include "velmora/store_core/update.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::store {

// Reduces one command against the unchanged root into the patches to apply, in order.
using CommandReducer =
    std::function<Result<std::vector<GenericPatch>>(const Root&, const GenericCommand&)>;

// The broadcast keeps this many updates (raised to a ring of 16384).
inline constexpr std::size_t kStoreUpdateCapacity = 10000;

class StoreManager {
public:
    StoreManager(CommandReducer reducer, Store initial);
    StoreManager(const StoreManager&) = delete;
    StoreManager& operator=(const StoreManager&) = delete;

    StoreView clone_store_view() const { return StoreView(store_); }
    // A receiver of every update sent after this call.
    StoreUpdateReceiver subscribe_store_updates() const { return update_sender_.subscribe(); }

    // Applies one command. All or nothing: a reducer error, an exhausted sequence or a patch the
    // tree refuses leaves the store, the history and the broadcast as they were (a refused
    // patch is logged), and the error is returned.
    runtime::Task<Status> dispatch_command(GenericCommand command);
    // Undoes (redoes) the newest group of the project's undo (redo) stack; "Project not found"
    // when no command for the project was ever dispatched. An empty stack is no error. All or
    // nothing as above: a failed group goes back on its stack unchanged.
    runtime::Task<Status> undo_project(std::string project_id);
    runtime::Task<Status> redo_project(std::string project_id);

    // Broadcast a `Patch` (nothing for no records) or `History` update; dropped without a word
    // when nobody listens, logged when the channel refuses it.
    void send_patch_update(std::vector<GenericPatchRecord> records) const;
    void send_history_update(std::string_view project_id, const ProjectHistory& history) const;

private:
    enum class Direction { Undo, Redo };
    runtime::Task<Status> replay_history(std::string project_id, Direction direction);
    void send(StoreUpdate update) const;

    CommandReducer reducer_;
    std::shared_ptr<StoreLock> store_;
    std::shared_ptr<runtime::RwLock<HistoryTable>> histories_;
    StoreUpdateSender update_sender_;
};

// A manager over `initial_store()`.
std::shared_ptr<StoreManager> create_store_manager(CommandReducer reducer);

// A view and a fresh receiver of the manager (for those who hold the manager).
inline StoreView clone_store_view(const StoreManager& manager) {
    return manager.clone_store_view();
}
inline StoreUpdateReceiver subscribe_store_updates(const StoreManager& manager) {
    return manager.subscribe_store_updates();
}

}  // namespace velmora::store
