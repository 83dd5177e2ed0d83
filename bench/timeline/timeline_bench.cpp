#include <benchmark/benchmark.h>

#include "large_project.hpp"
#include "velmora/store/timeline.hpp"

// Resolving the large project's timeline (300 scenes, 3600 segments), which every timeline
// command does once, against one deep copy of the same project: the resolution refers into the
// project instead of copying it, so it should cost no more than the copy it avoids.

namespace {

const velmora::store::Project& large_project() {
    static const velmora::store::Project project = velmora::store::testing::make_large_project();
    return project;
}

void resolve(benchmark::State& state) {
    const auto& project = large_project();
    for (auto _ : state) {
        auto timeline = velmora::store::resolve_project_timeline(project);
        benchmark::DoNotOptimize(timeline);
    }
}
BENCHMARK(resolve)->Name("resolve_large_project/resolve")->Unit(benchmark::kMillisecond);

void copy_project(benchmark::State& state) {
    const auto& project = large_project();
    for (auto _ : state) {
        velmora::store::Project copy = project;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(copy_project)
    ->Name("resolve_large_project/baseline_deep_copy")
    ->Unit(benchmark::kMillisecond);

}  // namespace
