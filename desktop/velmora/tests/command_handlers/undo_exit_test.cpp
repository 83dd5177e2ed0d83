// Undo through the store manager, exit with its closes, the recent-projects refresh and the
// scene merge request.

#include "support.hpp"

namespace velmora::command_actor {
namespace {

using testing::Fixture;
using testing::message_of;

// `project.closing.update` of project "p" with the given grouping members.
store::GenericCommand closing(bool value, std::optional<std::uint32_t> transaction,
                              std::optional<std::uint32_t> interaction) {
    return store::GenericCommand{store::CommandKind::make_project_closing_update({value}),
                                 store::Scope::make_project({"p"}), transaction, interaction,
                                 std::nullopt};
}

struct UndoFixture : Fixture {
    store::StoreUpdateReceiver updates = manager->subscribe_store_updates();
    void dispatch(store::GenericCommand c) {
        ASSERT_TRUE(rt.block_on(manager->dispatch_command(std::move(c))).ok());
    }
    std::uint32_t sequence() {
        return rt.block_on(store::read_store(
            manager->clone_store_view(), [](const store::Store& s) { return s.patch_sequence; }));
    }
    std::optional<store::StoreUpdate> next() {
        auto got = updates.try_recv();
        if (!got || !std::holds_alternative<store::StoreUpdate>(*got)) return std::nullopt;
        return std::get<store::StoreUpdate>(std::move(*got));
    }
    // Drops what was broadcast so far.
    void drain() {
        while (updates.try_recv()) {
        }
    }
};

TEST(Undo, TakesBackTheNewestGroupWithGaplessSequences) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>> entries;
        std::uint32_t group;
    };
    // Entries are (transaction, interaction), oldest first; all are recorded (they carry an
    // interaction). The first entry never joins: it shares nothing with the top.
    const Case cases[] = {
        {"one transaction", {{9, 1}, {5, 2}, {5, 3}, {5, 4}}, 3},
        {"one interaction", {{9, 1}, {6, 2}, {7, 2}}, 2},
        {"compared with the top, not the previous", {{9, 1}, {5, 3}, {6, 3}, {6, 4}}, 2},
        {"nothing shared", {{9, 1}, {std::nullopt, 2}, {std::nullopt, 3}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UndoFixture f;
        f.dispatch(testing::create_project("p"));
        bool value = false;
        for (const auto& [transaction, interaction] : c.entries)
            f.dispatch(closing(value = !value, transaction, interaction));
        const std::uint32_t before = f.sequence();
        f.drain();
        ASSERT_TRUE(f.rt.block_on(handle_undo_request("p", f.manager)).ok());
        auto patch = f.next();
        ASSERT_TRUE(patch && patch->is_patch());
        const auto records = patch->as_patch();
        ASSERT_EQ(records.size(), c.group);
        for (std::size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(records[i].sequence, before + 1 + i);
        EXPECT_EQ(f.sequence(), before + c.group);
        auto history = f.next();
        ASSERT_TRUE(history && history->is_history());
        EXPECT_EQ(history->as_history().project_id, "p");
        EXPECT_EQ(history->as_history().undo, c.entries.size() - c.group);
        EXPECT_EQ(history->as_history().redo, c.group);
    }
}

TEST(Undo, AnEmptyStackChangesNothingAndAnUnknownProjectFails) {
    UndoFixture f;
    f.dispatch(testing::create_project("p"));
    f.dispatch(closing(true, std::nullopt, 1));
    ASSERT_TRUE(f.rt.block_on(handle_undo_request("p", f.manager)).ok());
    f.drain();
    const std::uint32_t before = f.sequence();
    ASSERT_TRUE(f.rt.block_on(handle_undo_request("p", f.manager)).ok());
    EXPECT_FALSE(f.next());
    EXPECT_EQ(f.sequence(), before);
    EXPECT_EQ(message_of(f.rt.block_on(handle_undo_request("q", f.manager))), "Project not found");
}

TEST(Undo, TheRequestIsTakenOverAndItsFailureLogged) {
    Fixture f;
    log::LogCapture logs;
    auto handled = run_command_effect_handler(
        f.ctx,
        testing::command(
            R"({"kind":{"kind":"request.undo"},"scope":{"kind":"Project","project_id":"q"}})"));
    ASSERT_TRUE(handled.ok() && *handled);
    f.settle();
    EXPECT_EQ(f.task_failure_lines(), std::vector<std::string>{"Project not found"});
    EXPECT_TRUE(logs.contains(log::Level::Error, "Failed to dispatch command: Project not found"));
    EXPECT_EQ(
        run_command_effect_handler(f.ctx, testing::command(R"({"kind":{"kind":"request.undo"}})"))
            .error()
            .message(),
        "No project scope in undo command");
}

// A project actor whose open map holds `ids` and whose close of `failing` fails.
struct Closer {
    std::mutex mu;
    std::vector<std::string> closed;
    project_actor::ProjectActorHandle handle(runtime::Runtime& rt, std::vector<std::string> ids,
                                             std::string failing) {
        auto handles = std::make_shared<project_actor::ProjectHandles>();
        for (const auto& id : ids) {
            auto guard = handles->blocking_write();
            (*guard)[id];
        }
        return project_actor::ProjectActorHandle(
            testing::fake_actor<project_actor::ProjectActorRequest>(
                rt,
                [this, failing](project_actor::ProjectActorRequest& r) {
                    auto& close = std::get<project_actor::CloseProject>(r);
                    {
                        std::lock_guard lock(mu);
                        closed.push_back(close.project_id);
                    }
                    if (close.project_id == failing)
                        (void)close.reply.send(Err(std::string("Disk full")));
                    else
                        (void)close.reply.send(Status{});
                }),
            handles);
    }
};

struct ExitWindow {
    std::atomic<int> exits{0};
    window_actor::WindowActorHandle handle(runtime::Runtime& rt) {
        return window_actor::WindowActorHandle(
            testing::fake_actor<window_actor::WindowActorRequest>(
                rt, [this](window_actor::WindowActorRequest& r) {
                    if (std::holds_alternative<window_actor::ExitEventLoop>(r)) ++exits;
                }));
    }
};

TEST(Exit, EveryProjectIsTriedThenTheWindowActorExits) {
    Fixture f;
    log::LogCapture logs;
    Closer closer;
    ExitWindow window;
    auto project = closer.handle(f.rt, {"a", "b", "c"}, "b");
    ASSERT_TRUE(f.rt.block_on(handle_exit_request(project, window.handle(f.rt))).ok());
    for (int i = 0; i < 1000 && window.exits == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(window.exits, 1);
    std::vector<std::string> closed = closer.closed;
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<std::string>{"a", "b", "c"}));
    int lines = 0;
    for (const auto& l : logs.lines())
        if (l.message.rfind("Failed to close all projects: ", 0) == 0) ++lines;
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(logs.contains(log::Level::Error, "Failed to close all projects: Disk full"));
}

TEST(Exit, NoProjectExitsAtOnceAndAClosedWindowActorFails) {
    Fixture f;
    Closer closer;
    ExitWindow window;
    ASSERT_TRUE(
        f.rt.block_on(handle_exit_request(closer.handle(f.rt, {}, ""), window.handle(f.rt))).ok());
    for (int i = 0; i < 1000 && window.exits == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(window.exits, 1);
    EXPECT_TRUE(closer.closed.empty());
    EXPECT_EQ(message_of(f.rt.block_on(handle_exit_request(
                  closer.handle(f.rt, {"a"}, ""), window_actor::WindowActorHandle::closed()))),
              "channel closed");
}

TEST(RecentProjectsAndSceneMerge, ForwardUnchanged) {
    Fixture f;
    std::atomic<int> refreshes{0};
    project_actor::ProjectActorHandle project(
        testing::fake_actor<project_actor::ProjectActorRequest>(
            f.rt,
            [&](project_actor::ProjectActorRequest& r) {
                if (std::holds_alternative<project_actor::RefreshRecentProjects>(r)) ++refreshes;
            }),
        std::make_shared<project_actor::ProjectHandles>());
    ASSERT_TRUE(f.rt.block_on(handle_recent_projects_refresh_request(project)).ok());
    EXPECT_EQ(
        message_of(f.rt.block_on(handle_recent_projects_refresh_request(closed_project_handle()))),
        "channel closed");
    ASSERT_TRUE(f.rt.block_on(handle_project_scene_merge_with_previous_request(std::nullopt, 7,
                                                                               f.commands.sender))
                    .ok());
    auto scope =
        testing::command(
            R"({"kind":{"kind":"request.undo"},"scope":{"kind":"Scene","project_id":"p","scene_id":"s"}})")
            .scope;
    ASSERT_TRUE(f.rt.block_on(handle_project_scene_merge_with_previous_request(scope, std::nullopt,
                                                                               f.commands.sender))
                    .ok());
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].kind.is_project_scene_merge_with_previous());
    EXPECT_FALSE(sent[0].scope);
    EXPECT_EQ(sent[0].interaction, 7u);
    EXPECT_FALSE(sent[0].transaction);
    EXPECT_EQ(sent[1].scope, scope);
    EXPECT_FALSE(sent[1].interaction);
    for (int i = 0; i < 1000 && refreshes == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(refreshes, 1);
}

}  // namespace
}  // namespace velmora::command_actor
