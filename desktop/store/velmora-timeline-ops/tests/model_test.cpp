#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/store/initial.hpp"
#include "velmora/store/timeline.hpp"

namespace velmora::timeline_ops {
namespace {

store::SceneTimelineSegmentKind clip_kind(bool video, std::string take, std::string clip) {
    if (video) {
        store::SceneTimelineSegmentKind::VideoClip k;
        k.scene_id = "s";
        k.take_id = std::move(take);
        k.clip_id = std::move(clip);
        k.clip_start = 1.25;
        return k;
    }
    store::SceneTimelineSegmentKind::AudioClip k;
    k.scene_id = "s";
    k.take_id = std::move(take);
    k.clip_id = std::move(clip);
    return k;
}

TEST(TimelineOpModel, BuildsTheSceneMap) {
    store::Project p = store::new_default_project();
    store::Scene scene;
    scene.id = "s";
    store::Take take;
    take.id = "t";
    for (auto [id, media, duration] : {std::tuple{"own", "m", std::optional<double>(4.0)},
                                       {"by-media", "m", std::nullopt},
                                       {"bare", "m2", std::nullopt}}) {
        store::Clip clip;
        clip.id = id;
        clip.media = media;
        clip.duration = duration;
        take.clips.insert(clip.id, clip);
    }
    scene.takes.insert("t", take);
    store::Media m, m2;
    m.id = "m";
    m.duration = 9.0;
    m2.id = "m2";
    p.medias.insert("m", m);
    p.medias.insert("m2", m2);
    const struct {
        const char* id;
        store::SceneTimelineSegmentKind kind;
        std::optional<Ticks> clip_duration;
    } segments[] = {
        {"v", clip_kind(true, "t", "own"), 40000},
        {"a", clip_kind(false, "t", "by-media"), 90000},
        {"n", clip_kind(false, "t", "bare"), std::nullopt},
        {"x", clip_kind(true, "gone", "own"), std::nullopt},
        {"l", store::SceneTimelineSegmentKind::Layout{}, std::nullopt},
    };
    for (const auto& s : segments) {
        store::SceneTimelineSegment seg;
        seg.id = s.id;
        seg.start = 0.5;
        seg.duration = 1.00005;
        seg.kind = s.kind;
        scene.timeline.segments.insert(s.id, seg);
    }
    p.scenes.insert("s", scene);
    const store::Scene& held = *p.scenes.get("s");
    const auto timeline = std::move(store::resolve_project_timeline(p)).value();
    const TimelineOpSegmentMap map = build_timeline_op_segments(p, timeline, held);
    ASSERT_EQ(map.size(), 5u);
    for (const auto& s : segments) {
        const TimelineOpSegment& op = *map.get(s.id);
        EXPECT_EQ(op.clip_duration, s.clip_duration) << s.id;
        EXPECT_EQ(op.start, 5000);
        EXPECT_EQ(op.duration, 10001);
        EXPECT_FALSE(op.id.is_owned());
        EXPECT_EQ(op.id.text().data(), held.timeline.segments.find(s.id)->first.data());
        EXPECT_EQ(op.segment, held.timeline.segments.get(s.id));
        EXPECT_EQ(op.track, timeline.track_number(s.id));
    }
    EXPECT_EQ(map.get("v")->clip_start, 12500);
    EXPECT_TRUE(map.get("a")->is_clip);
    EXPECT_FALSE(map.get("l")->is_clip);
    EXPECT_EQ(map.get("l")->track, 5u);  // two video, two audio tracks; layouts come next
}

TEST(TimelineOpModel, DuplicateEditsAndApply) {
    test::SceneFixture f({test::Seg("a", 0, 100), test::Seg("b", 100, 100)});
    const TimelineOpSegment& a = *f.map.get("a");
    const TimelineOpSegment one = duplicate_timeline_op_segment(a, f.stamps);
    const TimelineOpSegment two = duplicate_timeline_op_segment(a, f.stamps);
    EXPECT_TRUE(one.id.is_owned());
    EXPECT_NE(one.id.text(), two.id.text());
    EXPECT_EQ(one.segment, a.segment);
    EXPECT_EQ(std::tie(one.start, one.duration, one.track, one.is_clip),
              std::tie(a.start, a.duration, a.track, a.is_clip));

    TimelineOpSegment longer = a;
    longer.duration = 150;
    // Segments of the map point into their scene, so the other scene must outlive the changes.
    const test::SceneFixture other({test::Seg("zz", 0, 1)});
    const std::vector<TimelineOpChange> changes = {
        {TimelineOpChange::Kind::Remove, other.map.begin()->second},
        timeline_op_edit_to_change({TimelineOpEdit::Kind::Updated, a, longer}),
        timeline_op_edit_to_change({TimelineOpEdit::Kind::Created, std::nullopt, one}),
        timeline_op_edit_to_change({TimelineOpEdit::Kind::Removed, std::nullopt, *f.map.get("b")}),
    };
    const TimelineOpSegmentMap after = apply_timeline_op_changes(f.map, changes);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after.get("a")->duration, 150);
    EXPECT_EQ(after.get(one.id.text())->start, 0);
    EXPECT_EQ(f.map.size(), 2u);  // the input map is unchanged
    EXPECT_EQ(f.map.get("a")->duration, 100);
}

}  // namespace
}  // namespace velmora::timeline_ops
