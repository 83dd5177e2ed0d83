// The application menu table per screen, and the menu actor on a real store manager and
// command channel with a window actor handle whose requests the test reads.

#include <gtest/gtest.h>

#include <thread>

#include "command_sink.hpp"
#include "process/main/runtime/actors/menu/menu_actor.hpp"
#include "process/main/runtime/actors/menu/table.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/model/json.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::menu_actor {
namespace {

using namespace std::chrono_literals;
using store::CommandKind;
using window_actor::WindowActorRequest;

template <typename T>
std::string sorted(const T& value) {
    std::string text;
    json::Writer writer(text);
    using model::write_sorted;
    write_sorted(writer, value);
    return text;
}

store::Root root_on(store::ActiveScreen screen) {
    store::Root root;
    root.app.active_screen = std::move(screen);
    return root;
}

std::vector<std::size_t> sizes(const store::Menu& menu) {
    std::vector<std::size_t> out;
    for (const auto& item : menu.items) out.push_back(item.as_submenu().items.size());
    return out;
}

TEST(ApplicationMenu, ProjectRowsOnlyWhileAProjectIsTheActiveScreen) {
    for (const auto& screen : {store::ActiveScreen::make_new_project({}),
                               store::ActiveScreen::make_project_loading({"s"}),
                               store::ActiveScreen::make_settings({})}) {
        store::Menu menu = build_application_menu(root_on(screen));
        EXPECT_EQ(sizes(menu), (std::vector<std::size_t>{3, 5, 1, 6}));
    }
    const store::Root root = root_on(store::ActiveScreen::make_project({"P"}));
    store::Menu menu = build_application_menu(root);
    EXPECT_EQ(sizes(menu), (std::vector<std::size_t>{8, 10, 1, 6}));
    EXPECT_EQ(menu, build_application_menu(root));

    CommandTable table;
    collect_menu_commands(menu.items, table);
    const std::string scope = R"("scope":{"kind":"Project","project_id":"P"})";
    EXPECT_EQ(sorted(table.at("undo")), R"({"interaction":null,"kind":{"kind":"request.undo"},)" +
                                            scope + R"(,"source_window":null,"transaction":null})");
    EXPECT_EQ(sorted(table.at("duplicate_project").kind),
              R"({"kind":"request.project.duplicate","project_id":"P","project_path":null})");
    EXPECT_EQ(sorted(table.at("delete_project").kind),
              R"({"kind":"request.project.delete","project_id":"P","project_path":null})");
    EXPECT_NE(sorted(table.at("export_timeline")).find(scope), std::string::npos);
    EXPECT_EQ(table.size(), 16u);

    const auto& edit = menu.items[1].as_submenu().items;
    EXPECT_EQ(
        sorted(*edit[0].as_item().accelerator),
        R"({"alt":false,"cmd_or_control":true,"control":false,"key":"KeyZ","meta":false,"shift":false})");
    EXPECT_EQ(*edit[1].as_item().accelerator->shift, true);
    int builtins = 0;
    for (const auto& item : edit)
        if (item.is_builtin()) {
            ++builtins;
            EXPECT_TRUE(item.as_builtin().enabled);
        }
    EXPECT_EQ(builtins, 3);
}

struct Fixture {
    explicit Fixture(std::size_t window_capacity = 64) {
        auto queue = runtime::channel<WindowActorRequest>(window_capacity);
        window_requests.emplace(std::move(queue.receiver));
        window.emplace(std::move(queue.sender));
        handle.emplace(create_menu_actor(
            rt.executor(),
            std::shared_ptr<store::StoreManager>(std::shared_ptr<void>(), &sink.manager()), *window,
            sink.sender()));
    }
    // The window actor requests that arrive within a short while.
    std::vector<WindowActorRequest> requests(std::size_t expected) {
        std::vector<WindowActorRequest> out;
        for (int i = 0; i < 200 && out.size() < expected; ++i) {
            while (auto r = window_requests->try_recv()) out.push_back(std::move(*r));
            if (out.size() < expected) std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(50ms);
        while (auto r = window_requests->try_recv()) out.push_back(std::move(*r));
        return out;
    }
    void dispatch(CommandKind kind) {
        store::GenericCommand command;
        command.kind = std::move(kind);
        ASSERT_TRUE(rt.block_on(sink.manager().dispatch_command(std::move(command))).ok());
    }
    void click(const std::string& id) {
        ASSERT_TRUE(window->event_sender().send(window_actor::MenuItemClicked{id}).ok());
    }

    runtime::Runtime rt;
    project_actor::testing::CommandSink sink{rt.executor()};
    std::optional<runtime::Receiver<WindowActorRequest>> window_requests;
    std::optional<window_actor::WindowActorHandle> window;
    std::optional<MenuActorHandle> handle;
};

TEST(MenuActor, TheMenuFollowsTheStoreAndAnUnchangedRebuildSendsNothing) {
    Fixture f;
    EXPECT_TRUE(f.requests(0).empty());  // no menu before the first patch
    f.dispatch(
        CommandKind::make_app_active_screen_update({store::ActiveScreen::make_settings({})}));
    auto first = f.requests(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(sizes(std::get<window_actor::UpdateAppMenu>(first[0]).menu),
              (std::vector<std::size_t>{3, 5, 1, 6}));
    f.dispatch(
        CommandKind::make_app_active_screen_update({store::ActiveScreen::make_new_project({})}));
    EXPECT_TRUE(f.requests(0).empty());
    f.sink.manager().send_history_update("p", {});
    EXPECT_TRUE(f.requests(0).empty());
}

TEST(MenuActor, ClicksSendTheirOwnMenusCommandAndContextMenusReplaceEachOther) {
    Fixture f;
    f.dispatch(
        CommandKind::make_app_active_screen_update({store::ActiveScreen::make_settings({})}));
    ASSERT_EQ(f.requests(1).size(), 1u);
    auto context = [](const std::string& id, CommandKind kind) {
        store::GenericCommand command;
        command.kind = std::move(kind);
        store::Menu menu;
        menu.items.push_back(
            store::MenuItem::make_item({id, "Label", true, true, true, command, {}}));
        return menu;
    };
    ASSERT_TRUE(f.rt.block_on(f.handle->show_context_menu(
                                  context("preferences", CommandKind::make_request_exit({})), 3))
                    .ok());
    ASSERT_TRUE(f.rt.block_on(f.handle->show_context_menu(
                                  context("second", CommandKind::make_request_undo({})), 3))
                    .ok());
    auto shown = f.requests(2);
    ASSERT_EQ(shown.size(), 2u);
    const auto& first = std::get<window_actor::ShowContextMenu>(shown[0]);
    EXPECT_EQ(first.window_id, 3u);
    EXPECT_EQ(first.menu.items[0].as_item().id, "context-1-preferences");
    EXPECT_EQ(std::get<window_actor::ShowContextMenu>(shown[1]).menu.items[0].as_item().id,
              "context-2-second");

    const std::size_t before = f.sink.commands().size();
    f.click("preferences");            // the application menu's entry: one command
    f.click("context-1-preferences");  // an earlier context menu: forgotten
    f.click("context-2-second");
    f.click("unknown");
    f.sink.wait_applied(before + 2);
    std::this_thread::sleep_for(100ms);
    auto tags = f.sink.tags();
    ASSERT_EQ(tags.size(), before + 2);
    EXPECT_EQ(tags[before], "app.active_screen.update");
    EXPECT_EQ(tags[before + 1], "request.undo");
}

TEST(MenuActor, AWindowEventLagIsLoggedAndClicksStillWork) {
    Fixture f(1);
    f.dispatch(
        CommandKind::make_app_active_screen_update({store::ActiveScreen::make_settings({})}));
    std::this_thread::sleep_for(100ms);  // the first menu fills the window actor's channel
    f.dispatch(
        CommandKind::make_app_active_screen_update({store::ActiveScreen::make_project({"P"})}));
    std::this_thread::sleep_for(100ms);  // the second waits for room
    log::LogCapture capture;
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(f.window->event_sender().send(window_actor::WindowClosed{1}).ok());
    f.click("undo");
    EXPECT_EQ(f.requests(2).size(), 2u);
    f.sink.wait_applied(1);
    EXPECT_EQ(f.sink.tags(), std::vector<std::string>{"request.undo"});
    bool lagged = false;
    for (const auto& line : capture.lines())
        lagged |= line.message.starts_with("Menu actor lagged window events: ");
    EXPECT_TRUE(lagged);
}

}  // namespace
}  // namespace velmora::menu_actor
