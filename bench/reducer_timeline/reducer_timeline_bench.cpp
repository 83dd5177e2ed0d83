#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "large_project.hpp"
#include "velmora/reducer/reduce.hpp"
#include "velmora/store/patch.hpp"
#include "velmora/store/timeline.hpp"

// Timeline edits on the large project (range cuts, splits, moves and script updates), each
// reduced and applied and then undone through its inverse patches so that the project keeps its
// size across iterations; against making one deep copy of the project per command, what an
// editor that copies the project for every edit would pay.

namespace {

using namespace velmora::store;
using velmora::reducer::Patches;
using velmora::reducer::reduce_command;

constexpr std::size_t kCommands = 400;

Root large_root() {
    return testing::make_large_store().root;
}

std::vector<GenericCommand> timeline_commands(const Root& root) {
    const Project& project = root.projects.begin()->second;
    const ResolvedProjectTimeline timeline = *resolve_project_timeline(project);
    const Scope on_project = Scope::make_project({project.id});
    std::vector<GenericCommand> out;
    for (std::size_t i = 0; out.size() < kCommands; ++i) {
        const ResolvedScene& placed = timeline.scenes[(i * 7) % timeline.scenes.size()];
        const double start = ticks_to_seconds(placed.start);
        const double length = ticks_to_seconds(placed.end - placed.start);
        auto at = [](double t) { return TimelinePosition::make_absolute({t}); };
        auto push = [&](CommandKind kind, Scope scope) {
            out.push_back(GenericCommand{std::move(kind), std::move(scope), {}, {}, {}});
        };
        switch (i % 4) {
            case 0:
                push(CommandKind::make_project_timeline_cut_range(
                         {TimelineRange{at(start + length * 0.4), at(start + length * 0.5), {}},
                          std::vector<TimelineSelection>{}, true}),
                     on_project);
                break;
            case 1:
                push(CommandKind::make_project_timeline_split(
                         {at(start + length * 0.3), std::vector<TimelineSelection>{}}),
                     on_project);
                break;
            case 2: {
                const auto& segment = *placed.scene->timeline.segments.begin();
                push(CommandKind::make_project_timeline_move(
                         {at(start + length * 0.1),
                          {TimelineSelection{placed.scene->id, segment.first}}}),
                     on_project);
                break;
            }
            default:
                push(CommandKind::make_project_scene_script_update(
                         {testing::one_line_script("Line " + std::to_string(i))}),
                     Scope::make_scene({placed.scene->id, project.id}));
                break;
        }
    }
    return out;
}

void reduce_and_apply(benchmark::State& state) {
    Root root = large_root();
    const std::vector<GenericCommand> commands = timeline_commands(root);
    SeededStamps stamps(1, 1.7e9);
    std::vector<GenericPatch> inverse;
    std::int64_t patch_count = 0;
    for (auto _ : state) {
        for (const GenericCommand& command : commands) {
            velmora::Result<Patches> patches = reduce_command(root, command, stamps);
            if (!patches.ok()) {
                state.SkipWithError(patches.error().message().c_str());
                return;
            }
            patch_count += std::int64_t(patches->size());
            inverse.clear();
            for (const GenericPatch& patch : *patches)
                if (auto undo = apply_generic_patch(root, patch); undo.ok() && *undo)
                    inverse.push_back(std::move(**undo));
            for (auto it = inverse.rbegin(); it != inverse.rend(); ++it)
                benchmark::DoNotOptimize(apply_generic_patch(root, *it));
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(commands.size()));
    state.counters["patches_per_command"] =
        double(patch_count) / double(state.iterations() * commands.size());
}
BENCHMARK(reduce_and_apply)
    ->Name("reducer_timeline/reduce_apply_undo")
    ->Unit(benchmark::kMillisecond);

void baseline_deep_copy(benchmark::State& state) {
    const Root root = large_root();
    const Project& project = root.projects.begin()->second;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kCommands; ++i) {
            Project copy = project;
            benchmark::DoNotOptimize(copy);
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kCommands));
}
BENCHMARK(baseline_deep_copy)
    ->Name("reducer_timeline/baseline_deep_copy")
    ->Unit(benchmark::kMillisecond);

}  // namespace
