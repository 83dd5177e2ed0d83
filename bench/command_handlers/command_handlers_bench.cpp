// Screen-zoom hints on the large project of velmora-store-testing, each screen media with a
// cursor recording of 20,000 events (one file hard-linked under every media's name, so that
// every media has its own path and the page cache treats both variants alike):
//   zoom_hints/handler: one hints request through its handler, from the store's copy of the
//     project to the queued apply command;
//   zoom_hints/baseline_analyze: `analyze_cursor_recording` of the same files, one after the
//     other, and nothing else.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "large_project.hpp"
#include "process/main/runtime/actors/command/handlers/handlers.hpp"
#include "process/main/runtime/heuristics/screen_zoom.hpp"
#include "velmora/capture/cursor_recording.hpp"
#include "velmora/log/log.hpp"
#include "velmora/reducer/reduce.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/stamps.hpp"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

constexpr int kCursorEvents = 20000;

// Moves over a 1920x1080 target with a press of about a second every four seconds.
void write_cursor_file(const fs::path& path) {
    auto writer = capture::create_cursor_recording(path);
    if (!writer.ok()) std::abort();
    for (int i = 0; i < kCursorEvents; ++i) {
        capture::CursorEvent e;
        e.time = time::Time{static_cast<std::int64_t>(i) * 16, 1000};
        e.x = static_cast<float>((i * 7) % 1920);
        e.y = static_cast<float>((i * 3) % 1080);
        e.width = 1920;
        e.height = 1080;
        const int phase = i % 250;
        e.kind = phase == 0    ? capture::CursorEventKind::Pressed
                 : phase == 60 ? capture::CursorEventKind::Released
                               : capture::CursorEventKind::Moved;
        if (!capture::encode_cursor_event(*writer, e).ok()) std::abort();
    }
}

struct Fixture {
    fs::path dir;
    store::Project project;
    main_runtime::CursorPathMap paths;
    std::shared_ptr<store::StoreManager> manager;

    Fixture() {
        dir =
            fs::temp_directory_path() / ("velmora-bench-zoom-hints-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path original = dir / "cursor.original";
        write_cursor_file(original);
        project = store::testing::make_large_project();
        for (auto& [id, media] : project.medias) {
            if (!media.cursor_tracking_location) continue;
            const fs::path link = dir / (id + ".cursor");
            fs::create_hard_link(original, link);
            media.cursor_tracking_location = link.string();
        }
        paths = main_runtime::collect_cursor_tracking_paths(project);
        if (paths.empty()) std::abort();
        manager = store::create_store_manager(
            [](const store::Root& root, const store::GenericCommand& c) {
                return reducer::reduce_command(root, c, store::system_stamps());
            });
        auto guard = manager->clone_store_view().lock().blocking_write();
        (*guard).root.projects.insert_or_assign(project.id, project);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_Handler(benchmark::State& state) {
    Fixture& f = fixture();
    log::set_max_level(log::LevelFilter::Off);
    runtime::Runtime rt({.worker_threads = 2});
    auto commands = runtime::channel<store::GenericCommand>(4);
    for (auto _ : state) {
        Status handled =
            rt.block_on(command_actor::handle_project_timeline_screen_zoom_hints_request(
                f.project.id, std::nullopt, std::nullopt, f.manager->clone_store_view(),
                commands.sender));
        auto applied = commands.receiver.try_recv();
        if (!handled.ok() || !applied) {
            state.SkipWithError("the hints request failed");
            break;
        }
        benchmark::DoNotOptimize(applied);
    }
    state.counters["cursor_files"] = static_cast<double>(f.paths.size());
}
BENCHMARK(BM_Handler)->Name("zoom_hints/handler")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BaselineAnalyze(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        for (const auto& [media, path] : f.paths) {
            auto analysis = capture::analyze_cursor_recording(path);
            if (!analysis.ok()) {
                state.SkipWithError("analysis failed");
                return;
            }
            benchmark::DoNotOptimize(analysis);
        }
    }
    state.counters["cursor_files"] = static_cast<double>(f.paths.size());
}
BENCHMARK(BM_BaselineAnalyze)
    ->Name("zoom_hints/baseline_analyze")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
