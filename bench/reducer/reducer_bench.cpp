#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "large_project.hpp"
#include "velmora/reducer/reduce.hpp"
#include "velmora/store/records.hpp"

// 100,000 frequent small commands (playback and storage status updates, settings, notification
// updates, scene names and scripts) reduced and applied on the large store as the command actor
// does it, against applying the patches of the same commands built beforehand: what reduction
// adds to every command.

namespace {

using namespace velmora::store;
using velmora::reducer::Patches;
using velmora::reducer::reduce_command;

constexpr std::size_t kCommands = 100000;

std::vector<GenericCommand> frequent_commands(const Root& root) {
    const Project& project = root.projects.begin()->second;
    const std::string& notification = root.app.notifications.begin()->first;
    std::vector<std::string> scenes;
    for (const auto& [id, scene] : project.scenes) scenes.push_back(id);

    const Scope on_project = Scope::make_project({project.id});
    std::vector<GenericCommand> out;
    out.reserve(kCommands);
    for (std::size_t i = 0; out.size() < kCommands; ++i) {
        const Scope on_scene = Scope::make_scene({scenes[i % scenes.size()], project.id});
        const double t = double(i % 1000) / 10.0;
        auto push = [&](CommandKind kind, std::optional<Scope> scope) {
            out.push_back(GenericCommand{std::move(kind), std::move(scope), {}, {}, {}});
        };
        switch (i % 8) {
            case 0:
            case 1:
                push(CommandKind::make_playback_update({t, 100.0, PlaybackStatus::Playing, {}}),
                     on_project);
                break;
            case 2:
                push(CommandKind::make_settings_playback_quality_update(
                         {i % 16 == 2 ? PlaybackQuality::Best : PlaybackQuality::Fast}),
                     std::nullopt);
                break;
            case 3:
                push(CommandKind::make_project_storage_status_update(
                         {i % 16 == 3 ? ProjectStorageStatus::Dirty : ProjectStorageStatus::Saved}),
                     on_project);
                break;
            case 4: {
                NotificationUpdate update;
                update.progress = t / 100.0;
                push(CommandKind::make_notification_update({update}),
                     Scope::make_notification({notification}));
                break;
            }
            case 5:
                push(CommandKind::make_settings_mirror_camera_recording_update({i % 16 == 5}),
                     std::nullopt);
                break;
            case 6:
                push(CommandKind::make_project_scene_name_update({"Scene " + std::to_string(i)}),
                     on_scene);
                break;
            default:
                push(CommandKind::make_project_scene_script_update(
                         {testing::one_line_script("Line " + std::to_string(i))}),
                     on_scene);
                break;
        }
    }
    return out;
}

// The large store's counter stands at its last value (a round-trip edge); commands need room.
Store large_store() {
    Store store = testing::make_large_store();
    store.patch_sequence = 0;
    return store;
}

void apply(Store& store, std::vector<SharedPatch> patches) {
    auto records = number_patch_records(store.patch_sequence, std::move(patches));
    AppliedRecords applied = apply_patch_records(store, *records);
    if (!applied.ok()) std::abort();  // the commands build patches that always fit
    benchmark::DoNotOptimize(applied);
}

void reduce_and_apply(benchmark::State& state) {
    Store store = large_store();
    const std::vector<GenericCommand> commands = frequent_commands(store.root);
    SeededStamps stamps(1, 1.7e9);
    for (auto _ : state) {
        for (const GenericCommand& command : commands) {
            velmora::Result<Patches> patches = reduce_command(store.root, command, stamps);
            if (!patches.ok()) {
                state.SkipWithError(patches.error().message().c_str());
                return;
            }
            std::vector<SharedPatch> shared;
            shared.reserve(patches->size());
            for (GenericPatch& patch : *patches) shared.emplace_back(std::move(patch));
            apply(store, std::move(shared));
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(commands.size()));
}
BENCHMARK(reduce_and_apply)->Name("reducer_100k/reduce_and_apply")->Unit(benchmark::kMillisecond);

void baseline_apply_prebuilt(benchmark::State& state) {
    Store store = large_store();
    SeededStamps stamps(1, 1.7e9);
    std::vector<std::vector<SharedPatch>> prebuilt;
    for (const GenericCommand& command : frequent_commands(store.root)) {
        velmora::Result<Patches> patches = reduce_command(store.root, command, stamps);
        if (!patches.ok()) {
            state.SkipWithError(patches.error().message().c_str());
            return;
        }
        prebuilt.emplace_back(patches->begin(), patches->end());
    }
    for (auto _ : state) {
        for (const std::vector<SharedPatch>& patches : prebuilt) apply(store, patches);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(prebuilt.size()));
}
BENCHMARK(baseline_apply_prebuilt)
    ->Name("reducer_100k/baseline_apply_prebuilt")
    ->Unit(benchmark::kMillisecond);

}  // namespace
