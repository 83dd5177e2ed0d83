#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/store/patch.hpp"
#include "velmora/timeline_ops/apply.hpp"
#include "velmora/timeline_ops/ops.hpp"

namespace velmora::timeline_ops {
namespace {

using namespace test;

const store::SceneTimelinePatch& scene_patch(const std::vector<store::GenericPatch>& patches) {
    EXPECT_EQ(patches.size(), 1u);
    return patches.at(0).kind.as_scene_timeline();
}

// A video clip and its sound recorded together (group g, collapse group k), and a second pair
// from another recording (group h, the same collapse group k).
SceneFixture grouped_scene() {
    SceneFixture f({Seg("v", 0, 20000, 'v', 1, 0, std::nullopt, "g"),
                    Seg("a", 0, 20000, 'a', 2, 0, std::nullopt, "g"),
                    Seg("w", 20000, 20000, 'v', 1, 0, std::nullopt, "h"),
                    Seg("b", 20000, 20000, 'a', 2, 0, std::nullopt, "h")});
    for (auto& [id, seg] : f.scene.timeline.segments) {
        seg.created_at = 1.0;
        if (seg.kind.is_video_clip()) seg.kind.as_video_clip().collapse_group_id = "k";
        if (seg.kind.is_audio_clip()) seg.kind.as_audio_clip().collapse_group_id = "k";
    }
    return f;
}

std::optional<std::string> collapse_group(const store::SceneTimelineSegment& s) {
    return s.kind.is_video_clip() ? s.kind.as_video_clip().collapse_group_id
                                  : s.kind.as_audio_clip().collapse_group_id;
}

TEST(ChangesToPatch, NewGroupsPerCall) {
    SceneFixture f = grouped_scene();
    auto changes = split({}, f.map, 10000, f.stamps);
    auto more = split({}, f.map, 30000, f.stamps);
    changes.insert(changes.end(), more.begin(), more.end());
    std::vector<store::GenericPatch> patches;
    ASSERT_TRUE(timeline_op_changes_to_patch("p", f.scene, changes, patches, f.stamps).ok());
    const auto& patch = scene_patch(patches);
    EXPECT_EQ(patches[0].scope.as_scene_timeline().project_id, "p");
    ASSERT_EQ(patch.segments_minsert.size(), 8u);
    std::map<std::string, std::string> new_group_of;  // old group → new group of its right halves
    std::set<std::string> collapse_groups;
    for (const auto& [id, seg] : patch.segments_minsert) {
        if (f.scene.timeline.segments.contains(id)) {  // the left halves keep everything
            EXPECT_EQ(seg.group, f.scene.timeline.segments.get(id)->group);
            EXPECT_EQ(seg.created_at, 1.0);
            continue;
        }
        EXPECT_EQ(seg.id, id);
        EXPECT_EQ(seg.created_at, 1700000000.5);
        const std::string old = seg.start < 2.0 ? "g" : "h";
        ASSERT_TRUE(seg.group.has_value());
        EXPECT_NE(*seg.group, old);
        auto [it, fresh] = new_group_of.emplace(old, *seg.group);
        EXPECT_EQ(it->second, *seg.group);  // both halves of one group share the new id
        collapse_groups.insert(collapse_group(seg).value());
        EXPECT_EQ(seg.duration, 1.0);
        EXPECT_EQ(seg.kind.is_video_clip() ? seg.kind.as_video_clip().clip_start
                                           : seg.kind.as_audio_clip().clip_start,
                  1.0);
    }
    ASSERT_EQ(new_group_of.size(), 2u);
    EXPECT_NE(new_group_of["g"], new_group_of["h"]);
    ASSERT_EQ(collapse_groups.size(), 1u);
    EXPECT_NE(*collapse_groups.begin(), "k");
}

TEST(ChangesToPatch, ShortResultsAndClockErrors) {
    SceneFixture f = grouped_scene();
    TimelineOpSegment tiny = *f.map.get("v");
    tiny.duration = 5;  // 0.0005 s
    TimelineOpSegment gone = *f.map.get("a");
    const std::vector<TimelineOpChange> changes = {
        {TimelineOpChange::Kind::Update, tiny},
        {TimelineOpChange::Kind::Create, duplicate_timeline_op_segment(tiny, f.stamps)},
        {TimelineOpChange::Kind::Remove, gone},
    };
    std::vector<store::GenericPatch> patches;
    ASSERT_TRUE(timeline_op_changes_to_patch("p", f.scene, changes, patches, f.stamps).ok());
    const auto& patch = scene_patch(patches);
    EXPECT_TRUE(patch.segments_minsert.empty());
    EXPECT_EQ(patch.segments_mremove, (std::vector<std::string>{"v", "a"}));

    // Nothing to do: no patch at all.
    patches.clear();
    ASSERT_TRUE(timeline_op_changes_to_patch("p", f.scene, {}, patches, f.stamps).ok());
    EXPECT_TRUE(patches.empty());

    // A clock before the epoch fails the call and leaves the list alone.
    f.stamps.set_clock(-1.0);
    const auto created = split({"v"}, f.map, 10000, f.stamps);
    auto status = timeline_op_changes_to_patch("p", f.scene, created, patches, f.stamps);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), store::clock_before_epoch_error().message());
    EXPECT_TRUE(patches.empty());
}

}  // namespace
}  // namespace velmora::timeline_ops
