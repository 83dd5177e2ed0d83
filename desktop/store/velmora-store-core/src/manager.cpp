#include "velmora/store_core/manager.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "velmora/log/log.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store/patch.hpp"

namespace velmora::store {

namespace {

constexpr std::string_view kTarget = "velmora_store_core::manager";

// Numbers the patches from the store's counter and applies them, appending the inverses (in
// application order) to what the caller collects; gives the records. On failure the records
// applied so far stay applied; the caller rolls back everything it collected.
Result<std::vector<GenericPatchRecord>> apply_numbered(Store& store,
                                                       std::vector<SharedPatch> patches,
                                                       std::vector<SharedPatch>& applied) {
    std::vector<GenericPatchRecord> numbered =
        TRY(number_patch_records(store.patch_sequence, std::move(patches)));
    if (std::optional<PatchError> failure = apply_patch_records_into(store, numbered, applied))
        return Err(failure->to_error());
    return numbered;
}

// Applies back the inverses collected (newest first) and restores the counter, so that a
// command, undo or redo that failed half way leaves the store as it found it.
void roll_back(Store& store, const std::vector<SharedPatch>& applied, std::uint32_t sequence) {
    for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
        Result<std::optional<GenericPatch>> undone = apply_generic_patch(store.root, **it);
        if (!undone.ok())
            log::error(kTarget, "Failed to roll back a patch: {}", undone.error().chain_text());
    }
    store.patch_sequence = sequence;
}

// The inverses of one entry's patches, newest first, as an entry keeps them.
std::vector<SharedPatch> newest_first(const std::vector<SharedPatch>& applied, std::size_t from) {
    return std::vector<SharedPatch>(applied.rbegin(), applied.rend() - std::ptrdiff_t(from));
}

std::vector<SharedPatch> shared(std::vector<GenericPatch> patches) {
    std::vector<SharedPatch> out;
    out.reserve(patches.size());
    for (GenericPatch& patch : patches) out.emplace_back(std::move(patch));
    return out;
}

std::uint32_t depth(std::size_t entries) {
    return static_cast<std::uint32_t>(entries);  // truncated to 32 bits
}

}  // namespace

StoreManager::StoreManager(CommandReducer reducer, Store initial)
    : reducer_(std::move(reducer)),
      store_(std::make_shared<StoreLock>(std::move(initial))),
      histories_(std::make_shared<runtime::RwLock<HistoryTable>>()),
      // The receiver that comes with the channel is dropped at once: receivers come only from
      // subscribing.
      update_sender_(runtime::broadcast<StoreUpdate>(kStoreUpdateCapacity).sender) {}

std::shared_ptr<StoreManager> create_store_manager(CommandReducer reducer) {
    return std::make_shared<StoreManager>(std::move(reducer), initial_store());
}

runtime::Task<Status> StoreManager::dispatch_command(GenericCommand command) {
    std::optional<std::string_view> project_id;
    if (command.scope) project_id = scope_project_id(*command.scope);
    auto store = co_await store_->write();
    std::optional<runtime::WriteGuard<HistoryTable>> table;
    std::optional<runtime::WriteGuard<ProjectHistory>> history;
    if (project_id) {
        table.emplace(co_await histories_->write());
        ProjectHistoryLock& lock = get_or_create_project_history(**table, *project_id);
        history.emplace(co_await lock.write());
    }

    Result<std::vector<GenericPatch>> patches = reducer_(store->root, command);
    if (!patches.ok()) co_return Err(std::move(patches).error());

    const std::uint32_t before = store->patch_sequence;
    std::vector<SharedPatch> applied;
    Result<std::vector<GenericPatchRecord>> records =
        apply_numbered(*store, shared(std::move(*patches)), applied);
    if (!records.ok()) {
        roll_back(*store, applied, before);
        log::error(kTarget, "Command not applied: {}", records.error().chain_text());
        co_return Err(std::move(records).error());
    }

    if (history && command.interaction) {
        // The id is taken before the command moves into the entry.
        const std::string id(*project_id);
        std::vector<HistoryEntry> entry;
        entry.push_back(HistoryEntry{newest_first(applied, 0), std::move(command)});
        push_undo_entries(**history, std::move(entry));
        send_history_update(id, **history);
    }
    send_patch_update(std::move(*records));
    // The guards go in reverse order: project history, table, store.
    history.reset();
    table.reset();
    co_return ok();
}

runtime::Task<Status> StoreManager::undo_project(std::string project_id) {
    return replay_history(std::move(project_id), Direction::Undo);
}

runtime::Task<Status> StoreManager::redo_project(std::string project_id) {
    return replay_history(std::move(project_id), Direction::Redo);
}

runtime::Task<Status> StoreManager::replay_history(std::string project_id, Direction direction) {
    auto store = co_await store_->write();
    auto table = co_await histories_->read();
    Result<runtime::WriteGuard<ProjectHistory>> locked =
        co_await lock_project_history(*table, project_id);
    if (!locked.ok()) co_return Err(std::move(locked).error());
    runtime::WriteGuard<ProjectHistory> history = std::move(locked).value();

    const bool undo = direction == Direction::Undo;
    std::vector<HistoryEntry>& source = undo ? history->undo : history->redo;
    std::vector<HistoryEntry> group = pop_history_group(source);
    if (group.empty()) co_return ok();

    const std::uint32_t before = store->patch_sequence;
    std::vector<GenericPatchRecord> records;
    std::vector<SharedPatch> applied;
    std::vector<HistoryEntry> moved;
    moved.reserve(group.size());
    for (const HistoryEntry& entry : group) {
        const std::size_t from = applied.size();
        Result<std::vector<GenericPatchRecord>> s = apply_numbered(*store, entry.patches, applied);
        if (!s.ok()) {
            roll_back(*store, applied, before);
            // Back on its stack as it was: the group came off top first.
            source.insert(source.end(), std::make_move_iterator(group.rbegin()),
                          std::make_move_iterator(group.rend()));
            log::error(kTarget, "{} not applied: {}", undo ? "Undo" : "Redo",
                       s.error().chain_text());
            co_return Err(std::move(s).error());
        }
        records.insert(records.end(), std::make_move_iterator(s->begin()),
                       std::make_move_iterator(s->end()));
        moved.push_back(HistoryEntry{newest_first(applied, from), entry.command});
    }
    if (undo) {
        push_redo_entries(*history, std::move(moved));
    } else {
        push_undo_entries(*history, std::move(moved));
    }
    send_patch_update(std::move(records));
    send_history_update(project_id, *history);
    co_return ok();
}

void StoreManager::send_patch_update(std::vector<GenericPatchRecord> records) const {
    if (records.empty()) return;
    send(StoreUpdate::patch(std::move(records)));
}

void StoreManager::send_history_update(std::string_view project_id,
                                       const ProjectHistory& history) const {
    send(StoreUpdate::history(HistoryUpdate{std::string(project_id), depth(history.undo.size()),
                                            depth(history.redo.size())}));
}

void StoreManager::send(StoreUpdate update) const {
    if (update_sender_.receiver_count() == 0) return;
    // The channel drops a refused value, and the log line shows it: keep a copy for that (one
    // reference to the shared records).
    if (!update_sender_.send(update).ok())
        log::error(kTarget, "Failed to send store update SendError({})", debug_text(update));
}

}  // namespace velmora::store
