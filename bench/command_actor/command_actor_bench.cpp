#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "process/main/runtime/actors/command/context.hpp"
#include "process/main/runtime/actors/project/project_actor.hpp"
#include "velmora/reducer/reduce.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/stamps.hpp"

// 100,000 project commands through the command actor (analytics lookup, pre-store handler,
// store step, post-store handler, timing) against the same commands through the store step
// alone.

namespace {

using namespace velmora;

constexpr int kCommands = 100000;

std::shared_ptr<store::StoreManager> manager_with_project() {
    auto manager =
        store::create_store_manager([](const store::Root& root, const store::GenericCommand& c) {
            return reducer::reduce_command(root, c, store::system_stamps());
        });
    store::Project project = project_actor::empty_project();
    project.id = "p";
    runtime::Runtime rt({.worker_threads = 1});
    (void)rt.block_on(manager->dispatch_command(store::GenericCommand{
        store::CommandKind::make_project_create({std::move(project)}), {}, {}, {}, {}}));
    return manager;
}

store::GenericCommand project_command(int i) {
    auto panel = (i % 2) ? std::optional<store::ActiveEditPanel>(store::ActiveEditPanel::Clip)
                         : std::nullopt;
    return store::GenericCommand{store::CommandKind::make_project_active_edit_panel_update({panel}),
                                 store::Scope::make_project({"p"}), std::nullopt, std::nullopt,
                                 std::nullopt};
}

void baseline_dispatch(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto manager = manager_with_project();
        runtime::Runtime rt({.worker_threads = 1});
        state.ResumeTiming();
        rt.block_on([](std::shared_ptr<store::StoreManager> m) -> runtime::Task<void> {
            for (int i = 0; i < kCommands; ++i) {
                auto dispatching = m->dispatch_command(project_command(i));
                (void)co_await std::move(dispatching);
            }
        }(manager));
    }
}
BENCHMARK(baseline_dispatch)
    ->Name("command_actor_100k/baseline_dispatch")
    ->Unit(benchmark::kMillisecond);

void actor(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto manager = manager_with_project();
        runtime::Runtime rt({.worker_threads = 1});
        auto queue =
            runtime::channel<store::GenericCommand>(command_actor::kCommandChannelCapacity);
        auto context = command_actor::CommandHandlerContext{
            .command_sender = queue.sender, .store_manager = manager, .executor = rt.executor()};
        // The actor's own sender in the context would keep the queue open: give it another.
        auto other = runtime::channel<store::GenericCommand>(1);
        context.command_sender = other.sender;
        main_runtime::ShutdownSignal shutdown;
        state.ResumeTiming();
        (void)rt.spawn(command_actor::run_command_actor(std::move(queue.receiver), manager, context,
                                                        shutdown));
        rt.block_on([](runtime::Sender<store::GenericCommand> tx) -> runtime::Task<void> {
            for (int i = 0; i < kCommands; ++i) {
                auto sending = tx.send(project_command(i));
                (void)co_await std::move(sending);
            }
        }(std::move(queue.sender)));
        shutdown.stopped_token().wait();
    }
}
BENCHMARK(actor)->Name("command_actor_100k/actor")->Unit(benchmark::kMillisecond);

}  // namespace
