#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "large_project.hpp"
#include "velmora/store/patch.hpp"

// Applying 100,000 small patches (segment field sets, segment map inserts, selection list inserts
// and removals) to a large project, each with its inverse, against copying the whole project once:
// the cost a naive "replace the tree" update would pay for every single change.

namespace {

using namespace velmora::store;

constexpr std::size_t kPatches = 100000;

Root& large_root() {
    static Root root = velmora::store::testing::make_large_store().root;
    return root;
}

std::vector<GenericPatch> small_patches(const Root& root) {
    const Project& project = root.projects.begin()->second;
    std::vector<std::pair<std::string, std::string>> segments;  // scene id, segment id
    for (const auto& [scene_id, scene] : project.scenes) {
        for (const auto& [segment_id, segment] : scene.timeline.segments) {
            segments.emplace_back(scene_id, segment_id);
        }
    }
    std::vector<GenericPatch> out;
    out.reserve(kPatches);
    for (std::size_t i = 0; out.size() < kPatches; ++i) {
        const auto& [scene_id, segment_id] = segments[i % segments.size()];
        switch (i % 4) {
            case 0: {
                SceneTimelineSegmentPatch p;
                p.start = double(i % 1000) / 10.0;
                out.push_back({p, SceneTimelineSegmentScope{scene_id, project.id, segment_id}});
                break;
            }
            case 1: {
                // Inserts under a bounded set of ids, so the map stays the same size over runs.
                SceneTimelinePatch p;
                const SceneTimeline& timeline = project.scenes.get(scene_id)->timeline;
                SceneTimelineSegment segment = timeline.segments.begin()->second;
                segment.id = "bench-" + std::to_string(i % 64);
                p.segments_minsert.insert(segment.id, segment);
                out.push_back({p, SceneTimelineScope{scene_id, project.id}});
                break;
            }
            case 2: {
                ProjectPatch p;
                p.timeline_selection_linsert.emplace_back(0,
                                                          TimelineSelection{scene_id, segment_id});
                out.push_back({p, ProjectScope{project.id}});
                break;
            }
            default: {
                ProjectPatch p;
                p.timeline_selection_lremove.push_back(0);
                out.push_back({p, ProjectScope{project.id}});
                break;
            }
        }
    }
    return out;
}

void patch_apply_small(benchmark::State& state) {
    Root& root = large_root();
    const std::vector<GenericPatch> patches = small_patches(root);
    for (auto _ : state) {
        for (const GenericPatch& patch : patches) {
            auto inverse = apply_generic_patch(root, patch);
            benchmark::DoNotOptimize(inverse);
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(patches.size()));
}
BENCHMARK(patch_apply_small)->Name("patch_apply_100k/small_patches")->Unit(benchmark::kMillisecond);

void patch_baseline_copy(benchmark::State& state) {
    const Project& project = large_root().projects.begin()->second;
    for (auto _ : state) {
        Project copy = project;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(patch_baseline_copy)
    ->Name("patch_apply_100k/baseline_copy_project_once")
    ->Unit(benchmark::kMillisecond);

}  // namespace
