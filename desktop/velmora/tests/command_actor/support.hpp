#pragma once
// The command actor's tests: a real store manager, a context whose actors are closed or fakes
// that record what they are asked, and waits for the detached per-command tasks.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process/main/runtime/actors/command/context.hpp"
#include "process/main/runtime/actors/command/tasks/tasks.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/model/json.hpp"
#include "velmora/reducer/reduce.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/command_tag.hpp"
#include "velmora/store/sequence.hpp"
#include "velmora/store/stamps.hpp"

namespace velmora::command_actor::testing {

inline store::GenericCommand command(const std::string& json) {
    auto parsed = json::from_text<store::GenericCommand>(json);
    EXPECT_TRUE(parsed.ok()) << json << ": " << (parsed.ok() ? "" : parsed.error().message());
    return parsed.ok() ? *parsed : store::GenericCommand{};
}

// `project.create` of an empty project with this id (and one scene "s" with no takes).
inline store::GenericCommand create_project(const std::string& id, const std::string& name = "P") {
    store::Project project = project_actor::empty_project();
    project.id = id;
    project.name = name;
    return store::GenericCommand{store::CommandKind::make_project_create({std::move(project)}),
                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// The same with scene "s" (holding a take when `with_take`).
inline store::GenericCommand create_project_with_scene(const std::string& id, bool with_take) {
    store::GenericCommand c = create_project(id);
    store::Project& project = c.kind.as_project_create().project;
    store::Scene scene{};
    scene.id = "s";
    scene.seq = store::first_key();
    if (with_take) {
        store::Take take{};
        take.id = "t";
        scene.takes.emplace("t", take);
    }
    project.scenes.emplace("s", std::move(scene));
    return c;
}

// What the fakes saw, in order, as "<actor> <operation>" lines.
struct Journal {
    std::mutex mu;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard lock(mu);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mu);
        return lines;
    }
};

struct Fixture {
    runtime::Runtime rt{runtime::RuntimeOptions{.worker_threads = 2}};
    std::shared_ptr<store::StoreManager> manager =
        store::create_store_manager([](const store::Root& root, const store::GenericCommand& c) {
            return reducer::reduce_command(root, c, store::system_stamps());
        });
    runtime::Channel<store::GenericCommand> commands = runtime::channel<store::GenericCommand>(64);
    std::shared_ptr<CommandHooks> hooks = std::make_shared<CommandHooks>();
    CommandHandlerContext ctx;
    std::mutex mu;
    std::vector<std::string> task_failures;
    std::vector<std::string> failures;

    Fixture()
        : ctx(CommandHandlerContext{.command_sender = commands.sender,
                                    .store_manager = manager,
                                    .executor = rt.executor()}) {
        ctx.hooks = hooks;
        hooks->on_task_failed = [this](const Error& e) {
            std::lock_guard lock(mu);
            task_failures.push_back(e.message());
        };
        hooks->on_failed = [this](const Error& e) {
            std::lock_guard lock(mu);
            failures.push_back(e.message());
        };
    }
    // Applies commands straight to the store.
    void apply(const std::string& json) {
        Status s = rt.block_on(manager->dispatch_command(command(json)));
        ASSERT_TRUE(s.ok()) << json << ": " << s.error().message();
    }
    // Waits until every per-command task has ended.
    void settle() {
        for (int i = 0; i < 2000 && hooks->running_tasks.load() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(hooks->running_tasks.load(), 0);
    }
    std::vector<std::string> task_failure_lines() {
        std::lock_guard lock(mu);
        return task_failures;
    }
    // The follow-up commands the tasks sent, as tags.
    std::vector<std::string> sent_tags() {
        std::vector<std::string> out;
        while (auto c = commands.receiver.try_recv())
            out.emplace_back(store::command_kind_tag(c->kind));
        return out;
    }
    std::vector<store::GenericCommand> sent() {
        std::vector<store::GenericCommand> out;
        while (auto c = commands.receiver.try_recv()) out.push_back(std::move(*c));
        return out;
    }
};

// A fake actor: a loop on its own channel that hands every request to `serve`.
template <typename Request>
runtime::Sender<Request> fake_actor(runtime::Runtime& rt, std::function<void(Request&)> serve,
                                    std::size_t capacity = 32) {
    auto queue = runtime::channel<Request>(capacity);
    auto loop = [](runtime::Receiver<Request> requests,
                   std::function<void(Request&)> serve) -> runtime::Task<void> {
        for (;;) {
            std::optional<Request> r = co_await requests.recv();
            if (!r) break;
            serve(*r);
        }
    };
    (void)rt.spawn(loop(std::move(queue.receiver), std::move(serve)));
    return std::move(queue.sender);
}

}  // namespace velmora::command_actor::testing
