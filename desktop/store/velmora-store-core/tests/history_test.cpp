// Groups of the undo and redo stacks: entries join the newest entry's group by its transaction
// or its interaction, always measured against that first entry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/store_core/history.hpp"

namespace velmora::store {
namespace {

struct Spec {
    const char* name;
    std::optional<std::uint32_t> transaction;
    std::optional<std::uint32_t> interaction;
};

// Entries named by their project scope's id, so the groups read as names.
std::vector<HistoryEntry> stack_of(const std::vector<Spec>& bottom_to_top) {
    std::vector<HistoryEntry> out;
    for (const Spec& s : bottom_to_top) {
        GenericCommand command;
        command.kind = CommandKind::RequestUndo{};
        command.scope = ProjectScope{s.name};
        command.transaction = s.transaction;
        command.interaction = s.interaction;
        out.push_back(HistoryEntry{{}, command});
    }
    return out;
}

std::string names(const std::vector<HistoryEntry>& entries) {
    std::string out;
    for (const HistoryEntry& e : entries) out += e.command.scope->as_project().project_id;
    return out;
}

TEST(UndoHistory, GroupsAgainstTheFirstEntry) {
    const std::optional<std::uint32_t> none;
    struct Case {
        std::vector<Spec> stack;
        std::string popped;
        std::string left;
    };
    const std::vector<Case> cases = {
        {{{"A", 1, 5}, {"B", 1, 6}, {"C", none, 6}}, "CB", "A"},
        {{{"D", none, 8}, {"E", 1, 8}, {"F", 1, 9}}, "FE", "D"},
        {{{"G", none, 2}, {"H", 1, 3}, {"K", 1, 2}}, "KHG", ""},
        {{{"L", none, 1}, {"M", none, 2}, {"N", none, 3}}, "N", "LM"},
        {{{"P", none, none}, {"Q", none, none}}, "Q", "P"},  // absent ids never match
        {{}, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<HistoryEntry> stack = stack_of(c.stack);
        EXPECT_EQ(names(pop_history_group(stack)), c.popped);
        EXPECT_EQ(names(stack), c.left);
    }
}

TEST(UndoHistory, GroupFlipsOnEachMove) {
    ProjectHistory history;
    push_undo_entries(history, stack_of({{"G", std::nullopt, 2}, {"H", 1, 3}, {"K", 1, 2}}));
    push_redo_entries(history, pop_undo_group(history));
    EXPECT_EQ(names(history.redo), "KHG");
    // G' has no transaction and another interaction than H': it goes alone.
    EXPECT_EQ(names(pop_redo_group(history)), "G");
    EXPECT_EQ(names(pop_redo_group(history)), "HK");
    EXPECT_TRUE(pop_redo_group(history).empty());
    EXPECT_TRUE(history.undo.empty());
}

}  // namespace
}  // namespace velmora::store
