#include "velmora/store_core/history.hpp"

#include <iterator>

namespace velmora::store {

ProjectHistoryLock& get_or_create_project_history(HistoryTable& table,
                                                  std::string_view project_id) {
    // Looked up first: the key is copied only for a new history.
    if (auto it = table.projects.find(project_id); it != table.projects.end()) return *it->second;
    auto& lock = table.projects[std::string(project_id)];
    lock = std::make_unique<ProjectHistoryLock>();
    return *lock;
}

runtime::Task<Result<runtime::WriteGuard<ProjectHistory>>> lock_project_history(
    const HistoryTable& table, std::string_view project_id) {
    auto it = table.projects.find(project_id);
    if (it == table.projects.end()) co_return Err("Project not found");
    co_return co_await it->second->write();
}

namespace {
void push(std::vector<HistoryEntry>& stack, std::vector<HistoryEntry> entries) {
    stack.insert(stack.end(), std::make_move_iterator(entries.begin()),
                 std::make_move_iterator(entries.end()));
}

bool same(const std::optional<std::uint32_t>& a, const std::optional<std::uint32_t>& b) {
    return a && b && *a == *b;
}
}  // namespace

void push_undo_entries(ProjectHistory& history, std::vector<HistoryEntry> entries) {
    push(history.undo, std::move(entries));
}

void push_redo_entries(ProjectHistory& history, std::vector<HistoryEntry> entries) {
    push(history.redo, std::move(entries));
}

std::vector<HistoryEntry> pop_history_group(std::vector<HistoryEntry>& stack) {
    std::vector<HistoryEntry> group;
    if (stack.empty()) return group;
    group.push_back(std::move(stack.back()));
    stack.pop_back();
    // Every entry is measured against the group's first, never against the one just taken.
    const auto transaction = group.front().command.transaction;
    const auto interaction = group.front().command.interaction;
    while (!stack.empty()) {
        const GenericCommand& top = stack.back().command;
        if (!same(transaction, top.transaction) && !same(interaction, top.interaction)) break;
        group.push_back(std::move(stack.back()));
        stack.pop_back();
    }
    return group;
}

std::vector<HistoryEntry> pop_undo_group(ProjectHistory& history) {
    return pop_history_group(history.undo);
}

std::vector<HistoryEntry> pop_redo_group(ProjectHistory& history) {
    return pop_history_group(history.redo);
}

}  // namespace velmora::store
