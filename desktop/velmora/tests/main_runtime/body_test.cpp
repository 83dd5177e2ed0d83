// The runtime body over stand-in rows: the fixed order, a failing row, the IPC listener, the
// token set while the body still starts, and the shutdown tasks.

#include <algorithm>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../resource/temp_dir.hpp"
#include "process/main/runtime/body.hpp"
#include "velmora/reducer/reduce.hpp"
#include "velmora/store/command_tag.hpp"
#include "velmora/store/stamps.hpp"

using namespace velmora;
using namespace velmora::main_runtime;
using runtime::Task;

namespace {

// What the stand-in rows did, in order.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// Records its release; kept by a row in a slot of the actors.
struct Released {
    Journal* journal;
    std::string name;
    Released(Journal* j, std::string n) : journal(j), name(std::move(n)) {}
    Released(Released&& o) noexcept : journal(std::exchange(o.journal, nullptr)), name(o.name) {}
    ~Released() {
        if (journal) journal->add("release " + name);
    }
};

struct Harness {
    velmora::testing::TempDir dir{"velmora-body"};
    Journal journal;
    // One slot per stand-in row (slots must outlive the actors).
    std::vector<std::unique_ptr<std::optional<Released>>> slots;

    MainRuntimeParams params() {
        MainRuntimeParams p;
        p.store = store::create_store_manager(
            [](const store::Root& root, const store::GenericCommand& command) {
                return reducer::reduce_command(root, command, store::system_stamps());
            });
        p.resources = runtime::channel<window::ResourceManagerMessage>(4).sender;
        return p;
    }

    ActorRow row(int number, std::string name, bool fail = false) {
        slots.push_back(std::make_unique<std::optional<Released>>());
        auto* slot = slots.back().get();
        auto* j = &journal;
        return ActorRow{number, "stand-in", fail ? "unable to initialize stand-in actor" : "",
                        [=](RuntimeActors& actors) -> Task<Status> {
                            return create(actors, slot, j, name, fail);
                        }};
    }
    static Task<Status> create(RuntimeActors& actors, std::optional<Released>* slot, Journal* j,
                               std::string name, bool fail) {
        if (fail) co_return Err("constructor broke");
        j->add("create " + name);
        actors.keep(*slot, Released(j, name));
        co_return Status{};
    }

    // Row 4's stand-in: answers the main-window request and records the shutdown request.
    ActorRow window_row(bool shutdown_fails = false) {
        auto* j = &journal;
        return ActorRow{4, "window", "unable to initialize window actor",
                        [=](RuntimeActors& actors) -> Task<Status> {
                            return create_window(actors, j, shutdown_fails);
                        }};
    }
    static Task<void> fail_shutdown() {
        throw std::runtime_error("window would not stop");
        co_return;
    }
    static Task<Result<window::WindowId>> open_main(Journal* j) {
        j->add("main window");
        co_return window::WindowId{1};
    }
    static Task<Status> create_window(RuntimeActors& actors, Journal* j, bool shutdown_fails) {
        j->add("create window");
        actors.keep(actors.main_window, MainWindowRequest([j] { return open_main(j); }));
        ShutdownSignal signal;
        signal.mark_stopped();
        if (shutdown_fails) {
            actors.window_shutdown = [] { return fail_shutdown(); };
        } else {
            actors.window_shutdown = [signal, j] {
                j->add("window shutdown");
                return shutdown_actor(signal);
            };
        }
        co_return Status{};
    }

    RuntimeSetup setup(std::vector<ActorRow> rows) {
        RuntimeSetup s;
        s.rows = std::move(rows);
        s.socket_name = ipc::IpcPortName::file_path((dir.path() / "main.sock").string());
        return s;
    }

    Status run(RuntimeSetup setup, runtime::CancellationToken token,
               MainRuntimeOptions options = {}) {
        runtime::Runtime rt({.worker_threads = 2});
        auto commands = runtime::channel<store::GenericCommand>(kCommandCapacity);
        return rt.block_on(run_runtime_body(params(), std::move(options), commands.sender,
                                            std::move(commands.receiver), std::move(token),
                                            std::move(setup)));
    }
};

TEST(RuntimeBody, RowsRunInOrderAndAreReleasedNewestFirstAfterShutdown) {
    Harness h;
    runtime::CancellationToken token;
    token.cancel();  // set before the body starts: both steps still run, then shutdown at once
    Status ended = h.run(h.setup({h.row(1, "project"), h.window_row(), h.row(9, "task")}), token);
    ASSERT_TRUE(ended.ok()) << ended.error().chain_text();
    EXPECT_EQ(h.journal.take(), (std::vector<std::string>{
                                    "create project", "create window", "create task", "main window",
                                    "window shutdown", "release task", "release project"}));
}

TEST(RuntimeBody, AFailingRowEndsTheBodyUnderItsMessageAndReleasesEarlierRowsInReverse) {
    Harness h;
    runtime::CancellationToken token;
    Status ended = h.run(
        h.setup({h.row(1, "project"), h.row(3, "pool"), h.row(5, "cache", true), h.row(9, "task")}),
        token);
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error().chain_text(), "unable to initialize stand-in actor: constructor broke");
    EXPECT_EQ(h.journal.take(), (std::vector<std::string>{"create project", "create pool",
                                                          "release pool", "release project"}));
}

TEST(RuntimeBody, NoListenerMeansNoActor) {
    Harness h;
    auto setup = h.setup({h.row(1, "project")});
    setup.socket_name =
        ipc::IpcPortName::file_path((h.dir.path() / "missing" / "main.sock").string());
    runtime::CancellationToken token;
    Status ended = h.run(std::move(setup), token);
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error().message(), "unable to create IPC manager");
    ASSERT_NE(ended.error().cause(), nullptr);
    EXPECT_EQ(ended.error().cause()->message(), "Failed to create the IPC listener.");
    EXPECT_TRUE(h.journal.take().empty());
}

TEST(RuntimeBody, WithoutAWindowRowTheMainWindowCannotBeCreated) {
    Harness h;
    runtime::CancellationToken token;
    token.cancel();
    Status ended = h.run(h.setup({h.row(1, "project")}), token);
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error().message(), "unable to create main window");
}

TEST(RuntimeBody, AFailedWindowShutdownTaskEndsTheBodyWithItsMessage) {
    Harness h;
    runtime::CancellationToken token;
    token.cancel();
    Status ended = h.run(h.setup({h.row(1, "project"), h.window_row(true)}), token);
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error().message(),
              "unable to wait for window actor to shutdown after runtime termination");
}

Task<Status> take_commands(RuntimeActors& actors, std::optional<CommandReceiver>* out) {
    *out = std::move(actors.command_receiver);
    actors.command_receiver.reset();
    co_return Status{};
}

TEST(RuntimeBody, StartupCommandsAreQueuedAfterTheMainWindowInOrder) {
    Harness h;
    std::optional<CommandReceiver> taken;
    ActorRow command_row{37, "command", "unable to initialize command actor",
                         [&taken](RuntimeActors& actors) { return take_commands(actors, &taken); }};
    runtime::CancellationToken token;
    token.cancel();
    MainRuntimeOptions options;
    options.project_path = "/p/a.vlproj";
    options.deep_link = "velmora://x";
    options.tool = "Edit";  // wrong case: logged, nothing sent
    options.create_if_not_exist = true;
    options.template_ = "empty";
    Status ended = h.run(h.setup({h.window_row(), command_row}), token, options);
    ASSERT_TRUE(ended.ok()) << ended.error().chain_text();
    ASSERT_TRUE(taken.has_value());
    std::vector<std::string> kinds;
    while (auto command = taken->try_recv())
        kinds.emplace_back(store::command_kind_tag(command->kind));
    EXPECT_EQ(kinds, (std::vector<std::string>{"request.project.open", "request.deep_link.open"}));
}

TEST(PresentRows, KeepTheFixedOrder) {
    std::vector<int> numbers;
    for (const ActorRow& row : present_actor_rows()) numbers.push_back(row.number);
    // Rows are added by the work on each actor: their numbers only ever ascend.
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    for (int row = 1; row <= 37; ++row)
        EXPECT_NE(std::find(numbers.begin(), numbers.end(), row), numbers.end()) << row;
}

}  // namespace
