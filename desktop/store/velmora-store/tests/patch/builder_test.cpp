// Patch builders: what they record, what a commit appends, and misuse after the commit.

#include <gtest/gtest.h>

#include "velmora/store/patch_builder.hpp"

namespace velmora::store {
namespace {

TEST(PatchBuilder, RecordsInsertsRemovesAndDropsEmptyPatches) {
    SceneTimeline timeline;
    SceneTimelineSegment held;
    held.id = "held";
    timeline.segments.insert("held", held);
    std::vector<GenericPatch> out;

    SceneTimelinePatchBuilder empty(timeline, SceneTimelineScope{"s", "p"});
    empty.remove(&SceneTimeline::segments, &SceneTimelinePatch::segments_mremove, "missing");
    empty.commit(out);
    EXPECT_TRUE(out.empty());

    SceneTimelinePatchBuilder b(timeline, SceneTimelineScope{"s", "p"});
    SceneTimelineSegment first;
    first.order = 1;
    SceneTimelineSegment second;
    second.order = 2;
    b.insert(&SceneTimelinePatch::segments_minsert, "new", first);
    b.insert(&SceneTimelinePatch::segments_minsert, "new", second);
    b.remove(&SceneTimeline::segments, &SceneTimelinePatch::segments_mremove, "new");
    b.remove(&SceneTimeline::segments, &SceneTimelinePatch::segments_mremove, "held");
    b.commit(out);
    ASSERT_EQ(out.size(), 1u);
    const auto& p = out[0].kind.as_scene_timeline();
    ASSERT_EQ(p.segments_minsert.size(), 1u);
    EXPECT_EQ(p.segments_minsert.get("new")->order, 2);
    EXPECT_EQ(p.segments_mremove, std::vector<std::string>{"held"});
    EXPECT_EQ(out[0].scope, Scope(SceneTimelineScope{"s", "p"}));
}

TEST(PatchBuilder, ClearingANullableFieldIsAChange) {
    Project project;
    std::vector<GenericPatch> out;
    ProjectPatchBuilder b(project, ProjectScope{"p"});
    b.set(&ProjectPatch::active_scene, std::optional<std::string>());
    b.commit(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(has_changes(out[0].kind));
}

TEST(PatchBuilderDeathTest, OperationAfterCommitIsFatal) {
    Project project;
    std::vector<GenericPatch> out;
    ProjectPatchBuilder b(project, ProjectScope{"p"});
    b.commit(out);
    EXPECT_TRUE(out.empty());
    EXPECT_DEATH(b.commit(out), "patch is None");
}

}  // namespace
}  // namespace velmora::store
