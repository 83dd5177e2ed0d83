// The window actor over a fake shell that records what is posted, with a real store manager
// and command channel.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "command_sink.hpp"
#include "fake_shell.hpp"
#include "process/main/runtime/actors/window/window_actor.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/model/json.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::window_actor {
namespace {

using namespace std::chrono_literals;
using store::GenericCommand;
using testing::FakeShell;
using Lines = std::vector<std::string>;

template <typename T>
std::string sorted(const T& value) {
    std::string text;
    json::Writer writer(text);
    write_sorted(writer, value);
    return text;
}

const std::string kMain =
    "create 1 size=1200x800 min=600x600 position=none transparency=none always_on_top=false "
    "maximizable=true resizable=true exclude_from_capture=false transparent_surface=false";

// Counts the inputs the actor has handled, so a test can wait for them.
struct Handled {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t count = 0;
    void bump() {
        std::lock_guard lock(mutex);
        ++count;
        cv.notify_all();
    }
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 10s, [&] { return count >= n; });
    }
};

struct Fixture {
    explicit Fixture(std::size_t command_capacity = 64) : sink(rt.executor(), command_capacity) {
        handle.emplace(
            create_window_actor(rt.executor(), {shell.handle(), sink.sender(), manager(),
                                                paths::UiTarget::Dev, [this] { handled.bump(); }}));
    }
    std::shared_ptr<store::StoreManager> manager() {
        return std::shared_ptr<store::StoreManager>(std::shared_ptr<void>(), &sink.manager());
    }
    // Publishes a shell event and waits until the actor has handled it.
    void event(window::WindowManagerEvent e) {
        ASSERT_TRUE(shell.events().send(std::move(e)).ok());
        ASSERT_TRUE(handled.wait_for(++expected));
    }
    // Sends a request and waits until the actor has handled it (its reply comes first).
    template <typename T>
    T call(runtime::Task<T> task) {
        T result = rt.block_on(std::move(task));
        EXPECT_TRUE(handled.wait_for(++expected));
        return result;
    }
    WindowId create_main() {
        auto created = call(handle->create_main_window());
        EXPECT_TRUE(created.ok());
        return created.ok() ? *created : 0;
    }
    // The lines posted so far, without the pushes of store patches.
    Lines lines() {
        Lines out;
        for (auto& line : shell.take())
            if (line.find("StorePatch") == std::string::npos) out.push_back(line);
        return out;
    }
    std::vector<std::string> command_tags() { return sink.tags(); }

    runtime::Runtime rt;
    FakeShell shell;
    project_actor::testing::CommandSink sink;
    Handled handled;
    std::size_t expected = 0;
    std::optional<WindowActorHandle> handle;
};

TEST(WindowActor, MainWindowOpensOnceWithASnapshotAndASecondRequestSeesItsReplyDropped) {
    Fixture f;
    EXPECT_EQ(f.create_main(), 1u);
    EXPECT_EQ(f.lines(), (Lines{kMain, "push 1 StoreSnapshot"}));
    log::LogCapture capture;
    auto again = f.call(f.handle->create_main_window());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), "channel closed");
    EXPECT_TRUE(capture.contains(log::Level::Debug,
                                 "Requested to create main window, but it is already created"));
    EXPECT_EQ(f.lines(), Lines{});
}

TEST(WindowActor, RecorderHidesTheMainWindowByTheShellsReportsAndIsRememberedPerLayout) {
    Fixture f;
    f.create_main();
    f.lines();
    RecorderWindowLayout compact = RecorderLayoutFlags{true, false};
    auto recorder = f.call(f.handle->create_recorder_window(compact));
    ASSERT_TRUE(recorder.ok());
    EXPECT_EQ(*recorder, std::optional<WindowId>(2));
    // A second request is answered with no id, so its caller goes on.
    auto again = f.call(f.handle->create_recorder_window(std::nullopt));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, std::nullopt);
    EXPECT_EQ(f.lines(),
              (Lines{"create 2 size=250x82 min=250x50 position=corner:top-right transparency=none "
                     "always_on_top=true maximizable=false resizable=true "
                     "exclude_from_capture=true transparent_surface=true",
                     "push 2 StoreSnapshot"}));

    // Hidden on the next report; reposted until the shell says the main window is hidden.
    f.event(window::event::WindowMoved{2, 30, 40});
    f.event(window::event::WindowResized{7, 1, 1});
    EXPECT_EQ(f.lines(), (Lines{"hide 1", "hide 1"}));
    f.event(window::event::WindowVisibilityChanged{1, false});
    EXPECT_EQ(f.lines(), Lines{});

    ASSERT_TRUE(f.call(f.handle->close_recorder_window()).ok());
    f.event(window::event::WindowClosed{2});
    EXPECT_EQ(f.lines(), (Lines{"close 2", "show 1", "activate 1"}));
    f.event(window::event::WindowVisibilityChanged{1, true});

    // The same layout opens where it was moved, at its default size (no resize was reported);
    // another layout at its own defaults.
    ASSERT_TRUE(f.call(f.handle->create_recorder_window(compact)).ok());
    Lines opened = f.lines();
    ASSERT_FALSE(opened.empty());
    EXPECT_NE(opened[0].find("create 3 size=250x82 min=250x50 "
                             "position=exact:30,40/corner:top-right"),
              std::string::npos)
        << opened[0];
    f.event(window::event::WindowResized{3, 300, 90});
    ASSERT_TRUE(f.call(f.handle->close_recorder_window()).ok());
    f.event(window::event::WindowClosed{3});
    ASSERT_TRUE(f.call(f.handle->create_recorder_window(std::nullopt)).ok());
    opened = f.lines();
    EXPECT_NE(std::find_if(opened.begin(), opened.end(),
                           [](const std::string& l) {
                               return l.starts_with(
                                   "create 4 size=1000x700 min=250x50 "
                                   "position=top-center");
                           }),
              opened.end());
    ASSERT_TRUE(f.call(f.handle->close_recorder_window()).ok());
    f.event(window::event::WindowClosed{4});
    ASSERT_TRUE(f.call(f.handle->create_recorder_window(compact)).ok());
    opened = f.lines();
    EXPECT_NE(std::find_if(opened.begin(), opened.end(),
                           [](const std::string& l) {
                               return l.starts_with(
                                   "create 5 size=300x90 min=250x50 "
                                   "position=exact:30,40/corner:top-right");
                           }),
              opened.end());
}

TEST(WindowActor, RecorderDefaultSizesByLayout) {
    struct Case {
        RecorderWindowLayout layout;
        std::pair<double, double> size;
    };
    const Case cases[] = {
        {std::nullopt, {1000, 700}},
        {RecorderLayoutFlags{std::nullopt, true}, {250, 250}},
        {RecorderLayoutFlags{std::nullopt, false}, {250, 48}},
        {RecorderLayoutFlags{true, true}, {250, 250}},
        {RecorderLayoutFlags{false, true}, {250, 350}},
        {RecorderLayoutFlags{true, false}, {250, 82}},
        {RecorderLayoutFlags{false, false}, {250, 250}},
    };
    for (const Case& c : cases) EXPECT_EQ(default_recorder_size(c.layout), c.size);
}

TEST(WindowActor, InvisibilityLocksKeepTheMainWindowHiddenUntilTheLastIsReleased) {
    Fixture f;
    f.create_main();
    f.lines();
    auto first = f.call(f.handle->acquire_main_window_invisibility_lock());
    ASSERT_TRUE(first.ok());
    f.event(window::event::WindowVisibilityChanged{1, false});
    auto second = f.call(f.handle->acquire_main_window_invisibility_lock());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(f.lines(), Lines{"hide 1"});
    { auto released = std::move(*first); }
    ASSERT_TRUE(f.handled.wait_for(++f.expected));
    EXPECT_EQ(f.lines(), Lines{});
    { auto released = std::move(*second); }
    ASSERT_TRUE(f.handled.wait_for(++f.expected));
    EXPECT_EQ(f.lines(), (Lines{"show 1", "activate 1"}));
}

TEST(WindowActor, TeleprompterReopensWhereAndAsLargeAsItWasAndReportsItsState) {
    Fixture f;
    auto first = f.call(f.handle->create_teleprompter_window());
    ASSERT_TRUE(first.ok());
    auto again = f.call(f.handle->create_teleprompter_window());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(f.lines(), (Lines{"create 1 size=400x400 min=200x200 position=top-center "
                                "transparency=none always_on_top=true maximizable=true "
                                "resizable=true exclude_from_capture=true "
                                "transparent_surface=false",
                                "push 1 StoreSnapshot"}));
    f.event(window::event::WindowMoved{1, 5, 6});
    f.event(window::event::WindowResized{1, 410, 420});
    ASSERT_TRUE(f.call(f.handle->close_teleprompter_window()).ok());
    // The record stays until the shell reports the closing.
    ASSERT_TRUE(f.call(f.handle->set_teleprompter_transparency(0.5)).ok());
    f.event(window::event::WindowClosed{1});
    EXPECT_EQ(f.lines(), (Lines{"close 1", "transparency 1 0.5"}));
    ASSERT_TRUE(f.call(f.handle->create_teleprompter_window()).ok());
    EXPECT_EQ(f.lines()[0],
              "create 2 size=410x420 min=200x200 position=exact:5,6/top-center "
              "transparency=none always_on_top=true maximizable=true "
              "resizable=true exclude_from_capture=true "
              "transparent_surface=false");
    f.sink.wait_applied(3);
    auto commands = f.sink.commands();
    ASSERT_EQ(commands.size(), 3u);
    const std::string update = R"({"kind":"windows.teleprompter_window.update","window":)";
    EXPECT_EQ(sorted(commands[0].kind), update + R"({"id":1,"visible":true}})");
    EXPECT_EQ(sorted(commands[1].kind), update + R"({"id":1,"visible":true}})");
    EXPECT_EQ(sorted(commands[2].kind), update + "null}");
}

TEST(WindowActor, ShellEventsBecomeCommandsAndCloseRequestsFollowTheWindow) {
    Fixture f;
    f.create_main();
    ASSERT_TRUE(f.call(f.handle->create_teleprompter_window()).ok());
    f.lines();
    f.event(window::event::CloseWindowRequested{1});
    f.event(window::event::CloseWindowRequested{2});
    f.event(window::event::OpenFileRequested{"/tmp/a\xff.velmora"});
    f.event(window::event::DeepLinkRequested{"velmora://x"});
    EXPECT_EQ(f.lines(), Lines{"close 2"});
    // A page's own `close` of the main window ends the process as a title-bar close does.
    f.event(window::event::WindowClosed{1});
    f.sink.wait_applied(4);
    auto commands = f.sink.commands();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(f.sink.tags(), (Lines{"request.exit", "request.project.open",
                                    "request.deep_link.open", "request.exit"}));
    EXPECT_EQ(sorted(commands[1].kind),
              "{\"create_if_not_exist\":false,\"kind\":\"request.project.open\",\"project_path\":"
              "\"/tmp/a\xef\xbf\xbd.velmora\",\"template\":null}");
}

TEST(WindowActor, PageCommandsCarryTheirWindowAndAFullChannelDelaysWithoutLoss) {
    Fixture f(1);
    std::mutex gate;
    std::unique_lock held(gate);
    std::atomic<int> taken = 0;
    f.sink.on_command([&](const GenericCommand&) {
        ++taken;
        std::lock_guard wait(gate);
    });
    log::LogCapture capture;
    auto page_command = [](std::optional<std::uint32_t> own) {
        GenericCommand command;
        command.kind = store::CommandKind::make_request_exit({});
        command.source_window = own;
        return command;
    };
    // The sink takes the first and blocks; the second fills the channel; the third waits.
    ASSERT_TRUE(f.shell.ipc().send(window::IPCWebEvent{{page_command(9)}, 4}).ok());
    while (taken == 0) std::this_thread::sleep_for(1ms);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(f.shell.ipc().send(window::IPCWebEvent{{page_command(9)}, 4}).ok());
    ASSERT_TRUE(f.handled.wait_for(2));
    std::this_thread::sleep_for(100ms);
    held.unlock();
    f.sink.wait_applied(3);
    ASSERT_TRUE(f.handled.wait_for(3));
    int busy = 0;
    for (const auto& line : capture.lines())
        if (line.message.starts_with(
                "Failed to send command to the main actor, command channel is busy: "))
            ++busy;
    EXPECT_EQ(busy, 1);
    for (const auto& command : f.sink.commands()) EXPECT_EQ(command.source_window, 4u);
}

TEST(WindowActor, MenuClicksAndStaleRequestsArePublishedAndALaterSubscriberMissesEarlierOnes) {
    Fixture f;
    f.create_main();
    auto early = f.handle->subscribe_window_events();
    f.event(window::event::MenuClicked{"copy"});
    f.event(window::event::WindowClosed{5});
    auto late = f.handle->subscribe_window_events();
    auto first = early.try_recv();
    ASSERT_TRUE(first && std::holds_alternative<WindowEvent>(*first));
    EXPECT_EQ(std::get<MenuItemClicked>(std::get<WindowEvent>(*first)).id, "copy");
    auto second = early.try_recv();
    ASSERT_TRUE(second);
    EXPECT_EQ(std::get<WindowClosed>(std::get<WindowEvent>(*second)).window_id, 5u);
    EXPECT_FALSE(late.try_recv());
}

TEST(WindowStore, StaleRequestsResendOneSnapshotToThatWindowOnly) {
    Fixture f;
    f.create_main();
    ASSERT_TRUE(f.call(f.handle->create_teleprompter_window()).ok());
    f.lines();
    f.event(window::event::StaleSnapshot{2});
    ASSERT_TRUE(f.shell.wait_for(1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(f.lines(), Lines{"push 2 StoreSnapshot"});
    // Another window's closing leaves the task running; its own ends it.
    f.event(window::event::WindowClosed{1});
    f.event(window::event::StaleSnapshot{2});
    ASSERT_TRUE(f.shell.wait_for(1));
    EXPECT_EQ(f.lines(), Lines{"push 2 StoreSnapshot"});
}

TEST(WindowStore, PatchesFollowTheSnapshotAndAChangeMadeMeanwhileArrivesTwice) {
    Fixture f;
    store::StoreView view = f.sink.manager().clone_store_view();
    // The store is write-locked while the window opens: the snapshot waits for it.
    auto guard = view.lock().blocking_write();
    std::thread opening([&] { f.create_main(); });
    ASSERT_TRUE(f.shell.wait_for(1));
    std::this_thread::sleep_for(200ms);
    guard->patch_sequence += 1;
    f.sink.manager().send_patch_update({store::GenericPatchRecord{guard->patch_sequence, {}}});
    guard.unlock();
    opening.join();
    ASSERT_TRUE(f.shell.wait_for(1));
    std::this_thread::sleep_for(100ms);
    Lines lines = f.shell.take();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "push 1 StoreSnapshot");
    EXPECT_TRUE(lines[2].starts_with(R"(push 1 {"kind":"StorePatch")")) << lines[2];
}

TEST(WindowStore, MoreUpdatesThanTheBroadcastKeepsGiveOneSnapshot) {
    Fixture f;
    f.create_main();
    f.lines();
    f.shell.hold(true);
    f.sink.manager().send_patch_update({store::GenericPatchRecord{1, {}}});
    std::this_thread::sleep_for(100ms);
    for (int i = 0; i < 20000; ++i)
        f.sink.manager().send_patch_update({store::GenericPatchRecord{std::uint64_t(i + 2), {}}});
    f.shell.hold(false);
    ASSERT_TRUE(f.shell.wait_for(16386));
    std::this_thread::sleep_for(200ms);
    Lines lines = f.shell.take();
    int snapshots = 0;
    for (const auto& line : lines) snapshots += line == "push 1 StoreSnapshot";
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(lines.size(), 1u + 1u + 16384u);
}

TEST(WindowActor, EndsOnShutdownAndLaterRequestsFailAtOnce) {
    Fixture f;
    log::LogCapture capture;
    f.rt.block_on(f.handle->shutdown());
    EXPECT_TRUE(
        capture.contains(log::Level::Info, "Window actor shutdown requested, exiting actor loop."));
    std::this_thread::sleep_for(50ms);
    auto sent = f.rt.block_on(f.handle->open_devtools());
    EXPECT_FALSE(sent.ok());
}

}  // namespace
}  // namespace velmora::window_actor
