// Generated nodes and generated patches: applying a patch and then its inverse gives back an
// equal node, for the combinations of operations whose inverse restores (no whole map or list
// together with element operations on it, no removals together with appends on one list).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/store/patch.hpp"

namespace velmora::store {
namespace {

using model::Arbitrary;

template <typename T>
void fix_map(const model::IdMap<T>& node, std::optional<model::IdMap<T>>& whole,
             model::IdMap<T>& insert, std::vector<std::string>& remove, Arbitrary& a) {
    if (whole && (!insert.empty() || !remove.empty())) {
        if (a.boolean()) {
            whole.reset();
        } else {
            insert.clear();
            remove.clear();
        }
    }
    // Aim insertions and removals at held ids and at each other, not only at fresh ids.
    std::vector<std::string> held;
    for (const auto& [id, value] : node) held.push_back(id);
    if (!held.empty() && !insert.empty() && a.boolean()) {
        T value = insert.begin()->second;
        insert.insert(held[a.pick(held.size())], std::move(value));
    }
    for (auto& id : remove) {
        const std::size_t pick = a.pick(3);
        if (pick == 0 && !held.empty()) id = held[a.pick(held.size())];
        if (pick == 1 && !insert.empty()) id = insert.begin()->first;
    }
}

template <typename T>
void fix_list(const std::vector<T>& node, std::vector<std::pair<std::uint32_t, T>>& insert,
              std::vector<std::uint32_t>& remove, std::vector<T>& append,
              std::optional<std::vector<T>>& whole, Arbitrary& a) {
    if (whole && (!insert.empty() || !remove.empty() || !append.empty())) {
        if (a.boolean()) {
            whole.reset();
        } else {
            insert.clear();
            remove.clear();
            append.clear();
        }
    }
    if (!remove.empty() && !append.empty()) {
        if (a.boolean()) {
            remove.clear();
        } else {
            append.clear();
        }
    }
    std::size_t length = node.size();
    for (auto& e : insert) e.first = std::uint32_t(a.pick(length + 1)), ++length;
    std::vector<std::uint32_t> fitted;
    for (std::size_t i = remove.size(); i-- > 0 && length > 0; --length) {
        fitted.push_back(std::uint32_t(a.pick(length)));
    }
    remove.assign(fitted.rbegin(), fitted.rend());
}

#define FIX_MAP(f) fix_map(node.f, p.f, p.f##_minsert, p.f##_mremove, a)
#define FIX_LIST(f) fix_list(node.f, p.f##_linsert, p.f##_lremove, p.f##_lappend, p.f, a)

void fix(const Root& node, RootPatch& p, Arbitrary& a) {
    FIX_MAP(projects);
    FIX_MAP(project_loading_sessions);
    FIX_MAP(running_tasks);
}
void fix(const App& node, AppPatch& p, Arbitrary& a) {
    FIX_MAP(sources);
    FIX_LIST(audio_output_devices);
    FIX_MAP(notifications);
    FIX_MAP(advices);
    FIX_MAP(framebuffers);
    FIX_LIST(builtin_layout_presets);
}
void fix(const Project& node, ProjectPatch& p, Arbitrary& a) {
    FIX_MAP(scenes);
    FIX_MAP(sources);
    FIX_MAP(medias);
    FIX_LIST(timeline_selection);
    FIX_MAP(advices);
}
void fix(const Scene& node, ScenePatch& p, Arbitrary& a) {
    FIX_MAP(takes);
}
void fix(const Take& node, TakePatch& p, Arbitrary& a) {
    FIX_MAP(clips);
}
void fix(const Media& node, MediaPatch& p, Arbitrary& a) {
    FIX_LIST(tracks);
}
void fix(const SceneTimeline& node, SceneTimelinePatch& p, Arbitrary& a) {
    FIX_MAP(segments);
}
void fix(const ProjectSource& node, ProjectSourcePatch& p, Arbitrary& a) {
    FIX_LIST(preferred_source_affinities);
}
void fix(const Notification& node, NotificationPatch& p, Arbitrary& a) {
    FIX_LIST(actions);
}
void fix(const Capture& node, CapturePatch& p, Arbitrary& a) {
    FIX_LIST(ready_sources);
    FIX_LIST(errors);
}
void fix(const Settings& node, SettingsPatch& p, Arbitrary& a) {
    FIX_LIST(favorite_layout_presets);
}
void fix(const Clip&, ClipPatch&, Arbitrary&) {}
void fix(const Playback&, PlaybackPatch&, Arbitrary&) {}
void fix(const Account&, AccountPatch&, Arbitrary&) {}

template <typename Node, typename P>
void check_round_trips(P (*apply)(Node&, const P&), int seeds) {
    for (int seed = 0; seed < seeds; ++seed) {
        Arbitrary a(std::uint64_t(seed) * 7919 + 1);
        Node node{};
        arbitrary(a, node);
        P patch{};
        arbitrary(a, patch);
        fix(node, patch, a);
        const Node before = node;
        ASSERT_TRUE(patch_fits(node, patch)) << debug_text(patch);
        const P inverse = apply(node, patch);
        ASSERT_TRUE(patch_fits(node, inverse)) << debug_text(inverse);
        apply(node, inverse);
        ASSERT_TRUE(node == before) << "seed " << seed << "\npatch " << debug_text(patch)
                                    << "\ninverse " << debug_text(inverse);
    }
}

TEST(PatchInverse, GeneratedPatchesOnGeneratedNodes) {
    constexpr int kSeeds = 150;
    check_round_trips(apply_root_patch, 40);
    check_round_trips(apply_app_patch, kSeeds);
    check_round_trips(apply_project_patch, kSeeds);
    check_round_trips(apply_scene_patch, kSeeds);
    check_round_trips(apply_take_patch, kSeeds);
    check_round_trips(apply_clip_patch, kSeeds);
    check_round_trips(apply_media_patch, kSeeds);
    check_round_trips(apply_scene_timeline_patch, kSeeds);
    check_round_trips(apply_project_source_patch, kSeeds);
    check_round_trips(apply_notification_patch, kSeeds);
    check_round_trips(apply_capture_patch, kSeeds);
    check_round_trips(apply_settings_patch, kSeeds);
    check_round_trips(apply_playback_patch, kSeeds);
    check_round_trips(apply_account_patch, kSeeds);
}

}  // namespace
}  // namespace velmora::store
