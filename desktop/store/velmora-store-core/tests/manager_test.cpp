// The store manager one call at a time: what a dispatch applies, records and sends for each
// kind of scope, undo and redo of groups, commands that fail part way (all or nothing), the
// numbering at the top of the sequence and the debug text of updates.

#include <gtest/gtest.h>

#include <limits>

#include "fixture.hpp"
#include "velmora/log/capture.hpp"

namespace velmora::store {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

TEST(StoreManager, DispatchByScopeAndInteraction) {
    struct Case {
        const char* name;
        std::optional<Scope> scope;
        std::optional<std::uint32_t> interaction;
        GenericCommand (*make)(std::optional<Scope>, std::optional<std::uint32_t>);
        Status expected;
        Strings events;
        bool history_created;  // undo then finds the project
    };
    auto two_patches = [](std::optional<Scope> s, std::optional<std::uint32_t> i) {
        return command(CommandKind::ProjectRenderTargetUpdate{RenderTarget{"t", 640, 480}}, s, i);
    };
    auto refused = [](std::optional<Scope> s, std::optional<std::uint32_t> i) {
        return command(CommandKind::Exit{}, s, i);
    };
    auto no_patch = [](std::optional<Scope> s, std::optional<std::uint32_t> i) {
        return command(CommandKind::RequestUndo{}, s, i);
    };
    const Status refused_error = Err("Refused by the reducer");
    const std::vector<Case> cases = {
        {"no scope", std::nullopt, std::nullopt, two_patches, ok(), {"Patch 1 2"}, false},
        {"no scope, interaction", std::nullopt, 7, two_patches, ok(), {"Patch 1 2"}, false},
        {"app scope", AppScope{}, std::nullopt, two_patches, ok(), {"Patch 1 2"}, false},
        {"app scope, interaction", AppScope{}, 7, two_patches, ok(), {"Patch 1 2"}, false},
        {"project", project_scope(), std::nullopt, two_patches, ok(), {"Patch 1 2"}, true},
        {"project, interaction",
         project_scope(),
         7,
         two_patches,
         ok(),
         {"History p 1 0", "Patch 1 2"},
         true},
        {"scene of the project, interaction",
         SceneScope{"s", "p"},
         7,
         two_patches,
         ok(),
         {"History p 1 0", "Patch 1 2"},
         true},
        {"reducer error, no scope", std::nullopt, 7, refused, refused_error, {}, false},
        {"reducer error, project", project_scope(), 7, refused, refused_error, {}, true},
        {"no patch, app scope", AppScope{}, 7, no_patch, ok(), {}, false},
        {"no patch, project", project_scope(), std::nullopt, no_patch, ok(), {}, true},
        {"no patch, project, interaction",
         project_scope(),
         7,
         no_patch,
         ok(),
         {"History p 1 0"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = test_manager();
        StoreUpdateReceiver receiver = manager->subscribe_store_updates();
        const Store before = snapshot(*manager);
        Status status = run(manager->dispatch_command(c.make(c.scope, c.interaction)));
        ASSERT_EQ(status.ok(), c.expected.ok());
        if (!status.ok()) {
            EXPECT_EQ(status.error().message(), c.expected.error().message());
        }
        EXPECT_EQ(drain(receiver).events, c.events);

        const Store after = snapshot(*manager);
        const bool applied = status.ok() && c.make == two_patches;
        EXPECT_EQ(after.patch_sequence, applied ? 2u : 0u);
        if (applied) {
            EXPECT_EQ(after.root.teleprompter.font_size, 640);
        } else {
            EXPECT_EQ(after.root, before.root);
        }
        // The history exists once a project command was dispatched, recorded or not.
        Status undo = run(manager->undo_project("p"));
        EXPECT_EQ(undo.ok(), c.history_created) << (undo.ok() ? "" : undo.error().message());
        if (!undo.ok()) {
            EXPECT_EQ(undo.error().message(), "Project not found");
        }
    }
}

TEST(StoreManager, UndoOfThreeEntriesIsOneUpdateAndRedoReplaysIt) {
    auto manager = test_manager();
    for (int i = 1; i <= 4; ++i) {
        // The first entry is a group of its own (interaction 1); the other three share 2.
        ASSERT_TRUE(run(manager->dispatch_command(
                            font_size_command(10 * i, project_scope(), i == 1 ? 1 : 2)))
                        .ok());
    }
    const Store recorded = snapshot(*manager);
    StoreUpdateReceiver receiver = manager->subscribe_store_updates();

    ASSERT_TRUE(run(manager->undo_project("p")).ok());
    EXPECT_EQ(drain(receiver).events, (Strings{"Patch 5 6 7", "History p 1 3"}));
    EXPECT_EQ(snapshot(*manager).root.teleprompter.font_size, 10);

    // A new recorded command leaves the redo stack alone.
    ASSERT_TRUE(run(manager->dispatch_command(font_size_command(55, project_scope(), 3))).ok());
    EXPECT_EQ(drain(receiver).events, (Strings{"History p 2 3", "Patch 8"}));

    ASSERT_TRUE(run(manager->redo_project("p")).ok());
    EXPECT_EQ(drain(receiver).events, (Strings{"Patch 9 10 11", "History p 5 0"}));
    const Store redone = snapshot(*manager);
    EXPECT_EQ(redone.root, recorded.root);

    // Empty stacks: success, nothing sent.
    ASSERT_TRUE(run(manager->redo_project("p")).ok());
    EXPECT_TRUE(drain(receiver).events.empty());
    EXPECT_EQ(snapshot(*manager).patch_sequence, 11u);
}

TEST(StoreManager, ACommandIsAllOrNothing) {
    auto manager = test_manager();
    StoreUpdateReceiver receiver = manager->subscribe_store_updates();
    ASSERT_TRUE(run(manager->dispatch_command(font_size_command(30, project_scope(), 1))).ok());
    drain(receiver);
    const Store before = snapshot(*manager);

    // The font size applies, then the tree refuses the second patch: the first is taken back.
    log::LogCapture capture;
    Status failed = run(manager->dispatch_command(
        command(CommandKind::ProjectTimelineToolUpdate{}, project_scope(), 2)));
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(capture.lines().empty());
    const Store after = snapshot(*manager);
    EXPECT_EQ(after.root, before.root);
    EXPECT_EQ(after.patch_sequence, before.patch_sequence);
    EXPECT_TRUE(drain(receiver).events.empty());
    // Nothing was recorded: one undo takes the store back to the start.
    ASSERT_TRUE(run(manager->undo_project("p")).ok());
    EXPECT_EQ(drain(receiver).events, (Strings{"Patch 2", "History p 0 1"}));
    EXPECT_EQ(snapshot(*manager).root.teleprompter.font_size, 16);
}

TEST(StoreManager, AFailedUndoGroupReturnsToItsStackUnchanged) {
    auto manager = test_manager();
    StoreUpdateReceiver receiver = manager->subscribe_store_updates();
    // Bottom: a device appended; top: a font size; one group (interaction 9).
    ASSERT_TRUE(run(manager->dispatch_command(
                        command(CommandKind::ProjectStorageStatusUpdate{}, project_scope(), 9)))
                    .ok());
    ASSERT_TRUE(run(manager->dispatch_command(font_size_command(40, project_scope(), 9))).ok());
    // Unrecorded: the list is emptied, so the appended device's removal no longer fits.
    ASSERT_TRUE(run(manager->dispatch_command(
                        command(CommandKind::ProjectActiveEditPanelUpdate{}, project_scope())))
                    .ok());
    drain(receiver);
    const Store before = snapshot(*manager);

    for (int attempt = 0; attempt < 2; ++attempt) {
        Status failed = run(manager->undo_project("p"));
        ASSERT_FALSE(failed.ok());
        const Store after = snapshot(*manager);
        EXPECT_EQ(after.root, before.root);  // the font size, undone first, is back at 40
        EXPECT_EQ(after.patch_sequence, before.patch_sequence);
        EXPECT_TRUE(drain(receiver).events.empty());
    }
    // Both entries are still on the undo stack, in their order, and the redo stack is empty.
    ASSERT_TRUE(run(manager->dispatch_command(font_size_command(41, project_scope(), 10))).ok());
    EXPECT_EQ(drain(receiver).events, (Strings{"History p 3 0", "Patch 4"}));
}

TEST(StoreManager, SequenceStopsAtTheTopInsteadOfWrapping) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    Store start = store_with_project();
    start.patch_sequence = kMax - 1;
    auto manager = test_manager(start);
    StoreUpdateReceiver receiver = manager->subscribe_store_updates();
    const GenericCommand two = command(
        CommandKind::ProjectRenderTargetUpdate{RenderTarget{"t", 1, 1}}, project_scope(), 1);

    Status exhausted = run(manager->dispatch_command(two));
    ASSERT_FALSE(exhausted.ok());
    EXPECT_EQ(exhausted.error().message(), "Patch sequence is exhausted");
    EXPECT_EQ(snapshot(*manager).root, start.root);
    EXPECT_TRUE(drain(receiver).events.empty());

    ASSERT_TRUE(run(manager->dispatch_command(font_size_command(20))).ok());
    EXPECT_EQ(drain(receiver).events, (Strings{"Patch 4294967295"}));
    EXPECT_FALSE(run(manager->dispatch_command(font_size_command(21))).ok());
    EXPECT_EQ(snapshot(*manager).patch_sequence, kMax);
}

TEST(StoreManager, NoSubscriberNoUpdatesNoLog) {
    auto manager = test_manager();
    log::LogCapture capture;
    ASSERT_TRUE(run(manager->dispatch_command(font_size_command(25, project_scope(), 1))).ok());
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(snapshot(*manager).patch_sequence, 1u);
    // The entry was recorded all the same.
    StoreUpdateReceiver receiver = manager->subscribe_store_updates();
    ASSERT_TRUE(run(manager->undo_project("p")).ok());
    EXPECT_EQ(drain(receiver).events, (Strings{"Patch 2", "History p 0 1"}));
}

TEST(StoreManager, ViewsOutliveTheManagerAndReceiversSeeTheEnd) {
    auto manager = test_manager();
    StoreUpdateReceiver receiver = manager->subscribe_store_updates();
    ASSERT_TRUE(run(manager->dispatch_command(font_size_command(33))).ok());
    const StoreView view = manager->clone_store_view();
    manager.reset();
    runtime::Runtime rt({.current_thread = true});
    const auto read = rt.block_on(read_store(view, [](const Store& s) {
        return std::make_pair(s.patch_sequence, s.root.teleprompter.font_size);
    }));
    EXPECT_EQ(read, std::make_pair(1u, 33.0));
    // What was sent before the manager went is still delivered, then the end.
    EXPECT_EQ(drain(receiver).events, (Strings{"Patch 1", "Closed"}));
}

TEST(StoreManager, UpdateDebugText) {
    const StoreUpdate history = StoreUpdate::history(HistoryUpdate{"p", 2, 1});
    EXPECT_EQ(debug_text(history),
              "History(HistoryUpdate { project_id: \"p\", undo: 2, redo: 1 })");
    TeleprompterPatch p;
    p.font_size = 18;
    const StoreUpdate patch =
        StoreUpdate::patch({GenericPatchRecord{7, GenericPatch{p, TeleprompterScope{}}}});
    EXPECT_EQ(debug_text(patch),
              "Patch([GenericPatchRecord { sequence: 7, patch: GenericPatch { kind: "
              "Teleprompter(TeleprompterPatch { font_size: Some(18.0) }), scope: "
              "Teleprompter(TeleprompterScope) } }])");
}

}  // namespace
}  // namespace velmora::store
