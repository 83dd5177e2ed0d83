// Start-up requests: the commands the command line asks for and the first-take preview.

#include <gtest/gtest.h>

#include <thread>

#include "process/main/runtime/actors/local_capture/settings.hpp"
#include "process/main/runtime/actors/project/project_actor.hpp"
#include "process/main/runtime/startup.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/model/json.hpp"
#include "velmora/reducer/reduce.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/command_tag.hpp"
#include "velmora/store/stamps.hpp"
#include "velmora/store_core/manager.hpp"

using namespace velmora;
using namespace velmora::main_runtime;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> tags(const std::vector<StartupCommand>& commands) {
    std::vector<std::string> out;
    for (const auto& c : commands) out.emplace_back(store::command_kind_tag(c.command.kind));
    return out;
}

TEST(StartupCommands, FollowTheOptionsInOrder) {
    log::LogCapture logs;
    struct Case {
        MainRuntimeOptions options;
        std::vector<std::string> expected;
    };
    MainRuntimeOptions all;
    all.project_path = "/p/a.vlproj";
    all.deep_link = "velmora://open";
    all.tool = "record";
    MainRuntimeOptions template_only;
    template_only.template_ = "example";
    template_only.create_if_not_exist = true;
    template_only.recorder = true;
    MainRuntimeOptions wrong_case;
    wrong_case.tool = "Edit";
    for (const Case& c : {Case{{}, {}},
                          Case{all,
                               {"request.project.open", "request.deep_link.open",
                                "request.project.active_tool.update"}},
                          Case{template_only, {}}, Case{wrong_case, {}}}) {
        EXPECT_EQ(tags(startup_commands(c.options)), c.expected);
    }
    EXPECT_TRUE(logs.contains(log::Level::Error, "Unknown tool: Edit"));
}

TEST(StartupCommands, TheProjectRequestCarriesPathCreationAndTemplate) {
    MainRuntimeOptions options;
    options.project_path = "/p/a.vlproj";
    options.create_if_not_exist = true;
    options.template_ = "example";
    auto commands = startup_commands(options);
    ASSERT_EQ(commands.size(), 1u);
    const auto& open = commands[0].command.kind.as_request_project_open();
    EXPECT_EQ(open.project_path, "/p/a.vlproj");
    EXPECT_TRUE(open.create_if_not_exist);
    EXPECT_EQ(open.template_, std::optional<std::string>("example"));
    EXPECT_FALSE(commands[0].command.scope.has_value());
    EXPECT_EQ(commands[0].failure, "unable to open project with specified path and template");
}

store::Root root_with_take(bool with_take) {
    store::Root root;
    store::Project project;
    project.id = "p1";
    store::Scene empty;
    empty.id = "s0";
    project.scenes.insert_or_assign("s0", empty);
    store::Scene scene;
    scene.id = "s1";
    if (with_take) {
        store::Take take;
        take.id = "t1";
        scene.takes.insert_or_assign("t1", take);
    }
    project.scenes.insert_or_assign("s1", scene);
    root.projects.insert_or_assign("p1", project);
    root.app.active_screen = store::ActiveScreen::make_project({"p1"});
    return root;
}

TEST(FirstTake, IsTheFirstTakeOfTheFirstSceneWithOneOnTheActiveProject) {
    auto found = find_first_take(root_with_take(true));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->scene_id, "s1");
    EXPECT_EQ(found->take_id, "t1");
    EXPECT_FALSE(find_first_take(root_with_take(false)).has_value());
    store::Root elsewhere = root_with_take(true);
    elsewhere.app.active_screen = store::ActiveScreen::make_settings({});
    EXPECT_FALSE(find_first_take(elsewhere).has_value());
    auto command = take_preview_command(*found);
    EXPECT_EQ(store::command_kind_tag(command.kind), "project.take_preview_dialog.open");
    ASSERT_TRUE(command.scope && command.scope->is_project());
    EXPECT_EQ(command.scope->as_project().project_id, "p1");
}

TEST(FirstTakePreview, GivesUpAfterThreeSecondsWithOneErrorLine) {
    log::LogCapture logs;
    runtime::Runtime rt({.worker_threads = 1});
    runtime::TestClock clock;
    auto store = store::create_store_manager(
        [](const store::Root& root, const store::GenericCommand& command) {
            return reducer::reduce_command(root, command, store::system_stamps());
        });
    auto [tx, rx] = runtime::channel<store::GenericCommand>(4);
    auto preview = rt.spawn(run_first_take_preview(store->clone_store_view(), tx, clock));
    for (int i = 0; i < 30; ++i) {
        while (clock.pending_timers() != 1) std::this_thread::yield();
        clock.advance(100ms);
    }
    ASSERT_TRUE(preview.blocking_join().ok());
    EXPECT_TRUE(
        logs.contains(log::Level::Error,
                      "Unable to preview first take: Unable to wait for condition, timed out"));
    EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(LocalCaptureSettings, FallBackToDefaultsWhileAWriterHoldsTheStore) {
    log::LogCapture logs;
    runtime::Runtime rt({.worker_threads = 1});
    auto store = store::create_store_manager(
        [](const store::Root& root, const store::GenericCommand& command) {
            return reducer::reduce_command(root, command, store::system_stamps());
        });
    store::StoreView view = store->clone_store_view();
    rt.block_on([](store::StoreView view) -> runtime::Task<void> {
        auto guard = co_await view.lock().write();
        (*guard).root.settings.preserve_original_cursor = true;
        (*guard).root.settings.show_screen_capture_overlay = false;
    }(view));
    const local_capture_actor::LocalCaptureSettings read{true, false, true, true};
    EXPECT_EQ(local_capture_actor::read_local_capture_settings(view), read);
    EXPECT_TRUE(logs.lines().empty());
    {
        auto writer = view.lock().try_write();
        ASSERT_TRUE(writer.has_value());
        EXPECT_EQ(local_capture_actor::read_local_capture_settings(view),
                  local_capture_actor::LocalCaptureSettings{});
    }
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].level, log::Level::Error);
}

}  // namespace
