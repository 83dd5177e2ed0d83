#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "command_sink.hpp"
#include "large_project.hpp"
#include "process/main/runtime/actors/project/project_actor.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store_persistence/project.hpp"

// Opening the large project's bundle through the project actor's handle and closing it again
// (the close saves it), against loading it from and saving it to an already open pool.

namespace {

namespace fs = std::filesystem;
using namespace velmora;

struct Bundle {
    fs::path dir;
    fs::path path;
    Bundle() {
        std::string tmpl = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        path = dir / "large.vlprojbundle";
        fs::create_directories(path / "medias");
        runtime::Runtime rt({.worker_threads = 1});
        auto pool = rt.block_on(store_persistence::open_project_database(path / "project.vlproj"));
        if (pool.ok()) {
            (void)rt.block_on(store_persistence::save_project_to_database(
                *pool, store::testing::make_large_project()));
        }
    }
    ~Bundle() { fs::remove_all(dir); }
};

void baseline_load_save(benchmark::State& state) {
    Bundle bundle;
    runtime::Runtime rt({.worker_threads = 1});
    auto pool =
        rt.block_on(store_persistence::open_project_database(bundle.path / "project.vlproj"));
    if (!pool.ok()) return state.SkipWithError(pool.error().message().c_str());
    for (auto _ : state) {
        auto tx = rt.block_on(sqlite_manager::acquire_database_connection(*pool));
        if (!tx.ok()) return state.SkipWithError(tx.error().message().c_str());
        auto project = rt.block_on(store_persistence::load_project_from_database(*tx));
        if (!project.ok()) return state.SkipWithError(project.error().message().c_str());
        tx = Err("released");
        auto saved =
            rt.block_on(store_persistence::save_project_to_database(*pool, std::move(*project)));
        if (!saved.ok()) return state.SkipWithError(saved.error().message().c_str());
    }
}
BENCHMARK(baseline_load_save)
    ->Name("project_open_close/baseline_load_save")
    ->Unit(benchmark::kMillisecond);

void actor_open_close(benchmark::State& state) {
    Bundle bundle;
    runtime::Runtime rt({.worker_threads = 2});
    project_actor::testing::CommandSink sink(rt.executor());
    runtime::CancellationToken shutdown;
    project_actor::ProjectActorOptions options;
    options.path_service.projects_dir = bundle.dir;
    auto actor = project_actor::create_project_actor(rt.executor(), sink.sender(), sink.manager(),
                                                     options, shutdown);
    auto in_store = [&](const std::string& id) {
        auto view = sink.manager().clone_store_view();
        auto guard = view.lock().blocking_read();
        return (*guard).root.projects.contains(id);
    };
    for (auto _ : state) {
        auto opened = rt.block_on(actor.handle.open_project_via_actor(bundle.path, std::nullopt));
        if (!opened.ok()) return state.SkipWithError(opened.error().full_text().c_str());
        // The close saves what the store holds, so the project must have arrived there.
        while (!in_store(opened->id)) std::this_thread::yield();
        auto closed = rt.block_on(actor.handle.close_project_via_actor(opened->id));
        if (!closed.ok()) return state.SkipWithError(closed.error().full_text().c_str());
    }
    shutdown.cancel();
    (void)actor.join.blocking_join();
}
BENCHMARK(actor_open_close)->Name("project_open_close/actor")->Unit(benchmark::kMillisecond);

}  // namespace
