#pragma once
// Per-project undo and redo stacks. An entry keeps the command that was applied and the patches
// that reverse it (on the undo stack) or repeat it (on the redo stack); entries that share the
// newest entry's interaction or transaction come off a stack together as one group.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/sync.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store/records.hpp"

namespace velmora::store {

struct HistoryEntry {
    // In application order: the reversal of the command's last change first.
    std::vector<SharedPatch> patches;
    GenericCommand command;
};

// Stacks with the newest entry at the back.
struct ProjectHistory {
    std::vector<HistoryEntry> undo;
    std::vector<HistoryEntry> redo;
};

using ProjectHistoryLock = runtime::RwLock<ProjectHistory>;

// Project id → that project's history, each behind its own lock. Histories are never removed,
// so a lock handed out stays valid as long as the table.
struct HistoryTable {
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const noexcept {
            return std::hash<std::string_view>{}(id);
        }
    };
    std::unordered_map<std::string, std::unique_ptr<ProjectHistoryLock>, Hash, std::equal_to<>>
        projects;
};

// The project's history, first added with empty stacks when the table has none. The caller
// holds the table's write lock.
ProjectHistoryLock& get_or_create_project_history(HistoryTable& table, std::string_view project_id);

// The project's history under its write lock, or "Project not found". The caller holds the
// table's lock (reading is enough).
runtime::Task<Result<runtime::WriteGuard<ProjectHistory>>> lock_project_history(
    const HistoryTable& table, std::string_view project_id);

// Pushes in list order: the last entry ends on top.
void push_undo_entries(ProjectHistory& history, std::vector<HistoryEntry> entries);
void push_redo_entries(ProjectHistory& history, std::vector<HistoryEntry> entries);

// The newest group, top first: the top entry and, below it, every entry whose transaction or
// interaction equals the top entry's (both present). Empty for an empty stack.
std::vector<HistoryEntry> pop_history_group(std::vector<HistoryEntry>& stack);
std::vector<HistoryEntry> pop_undo_group(ProjectHistory& history);
std::vector<HistoryEntry> pop_redo_group(ProjectHistory& history);

}  // namespace velmora::store
