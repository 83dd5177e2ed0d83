#include <benchmark/benchmark.h>

#include "large_project.hpp"
#include "shared/timeline/render/mod.hpp"
#include "velmora/store/timeline.hpp"

// Building the render timeline of the large project (300 scenes, 3600 segments) against the
// resolution it starts with: playback rebuilds the timeline after every patch, so the clip
// lookups and the segment records should add little to the resolver's own work.

namespace {

const velmora::store::Project& large_project() {
    static const velmora::store::Project project = velmora::store::testing::make_large_project();
    return project;
}

void segments(benchmark::State& state) {
    const auto& project = large_project();
    for (auto _ : state) {
        auto built = velmora::shared::timeline::render::build_render_segments(project, false);
        benchmark::DoNotOptimize(built);
    }
}
BENCHMARK(segments)->Name("build/segments")->Unit(benchmark::kMillisecond);

void resolve(benchmark::State& state) {
    const auto& project = large_project();
    for (auto _ : state) {
        auto resolved = velmora::store::resolve_project_timeline(project);
        benchmark::DoNotOptimize(resolved);
    }
}
BENCHMARK(resolve)->Name("build/baseline_resolve")->Unit(benchmark::kMillisecond);

}  // namespace
