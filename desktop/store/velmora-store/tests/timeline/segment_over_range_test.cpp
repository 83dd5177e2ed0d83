#include <gtest/gtest.h>

#include <sstream>

#include "fixture.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/store/timeline_edits.hpp"

namespace velmora::store {
namespace {

using namespace test;

// Scene "a" (0–10 s): a screen clip, layout "L" over 2–8 s, zoom "Z" over 3–5 s; scene "b"
// (10–12 s) with a camera clip.
Project overlap_project() {
    Project p = empty_project();
    auto& a = add_scene(p, "a", "a");
    add_segment(a, "v", 0.0, 10.0, video_kind(VideoContentKind::Screen));
    add_segment(a, "L", 2.0, 6.0, layout_kind(fullscreen(VideoContentKind::Screen)));
    add_segment(a, "Z", 3.0, 2.0, zoom_kind());
    add_segment(add_scene(p, "b", "b"), "w", 0.0, 2.0, video_kind(VideoContentKind::Camera));
    return p;
}

TimelineRange range(double from, double to) {
    return {TimelinePosition::Absolute{from}, TimelinePosition::Absolute{to}, std::nullopt};
}

// The patches as text: one line per patch, "scene: +id start+duration, -id" or "select: ids".
// New ids show as "*".
std::string describe(const Project& p, const std::vector<GenericPatch>& patches) {
    std::ostringstream out;
    for (const auto& patch : patches) {
        if (patch.kind.is_scene_timeline()) {
            const auto& t = patch.kind.as_scene_timeline();
            out << patch.scope.as_scene_timeline().scene_id << ":";
            for (const auto& [id, s] : t.segments_minsert) {
                const bool known = p.scenes.get(patch.scope.as_scene_timeline().scene_id)
                                       ->timeline.segments.contains(id);
                out << " +" << (known ? id : "*") << " " << s.start << "+" << s.duration;
            }
            for (const auto& id : t.segments_mremove) out << " -" << id;
        } else {
            out << "select:";
            for (const auto& s : *patch.kind.as_project().timeline_selection) {
                out << " " << s.scene_id << "/" << (s.segment_id.size() == 36 ? "*" : s.segment_id);
            }
        }
        out << "\n";
    }
    return out.str();
}

TEST(SegmentOverRange, Table) {
    const auto corner_kind = layout_kind(corner());
    const struct {
        const char* name;
        bool zooms;
        TimelineRange range;
        std::optional<SceneTimelineSegmentKind> kind;
        bool select;
        const char* patches;
        const char* log;
    } cases[] = {
        {"inside a longer layout", false, range(4, 5), corner_kind, true,
         "a: +L 2+2 +* 5+3\na: +* 4+1\nselect: a/*\n", ""},
        {"covers a zoom", true, range(2, 6), zoom_kind(), false, "a: -Z\na: +* 2+4\n", ""},
        {"over a zoom's head", true, range(2, 4), zoom_kind(), false, "a: +Z 4+1\na: +* 2+2\n", ""},
        {"over a zoom's tail", true, range(4, 6), std::nullopt, false, "a: +Z 3+1\n", ""},
        {"touching", true, range(5, 6), std::nullopt, false, "", ""},
        {"point on a zoom", true, range(4, 4), zoom_kind(), false, "a: -Z\na: +* 3+2\n", ""},
        {"point on an automatic span", false, range(9, 9), corner_kind, false, "a: +* 8+2\n", ""},
        {"point on a boundary takes the first span", false, range(8, 8), corner_kind, false,
         "a: -L\na: +* 2+6\n", ""},
        {"past its scene", false, range(9, 11.5), corner_kind, false, "a: +* 9+2.5\n", ""},
        {"clear only", false, range(1, 3), std::nullopt, false, "a: +L 3+5\n", ""},
        {"no zoom at a point", true, range(1, 1), zoom_kind(), false, "",
         "No segment found at time: 10000 (1.0s)"},
        {"before every scene", false, range(-2, -1), corner_kind, true, "",
         "No scene found in position to update segment: -20000 (-2.0s)"},
        {"reversed", false, range(5, 4), corner_kind, true, "", ""},
    };
    for (const auto& c : cases) {
        const Project p = overlap_project();
        const auto t = std::move(resolve_project_timeline(p)).value();
        SeededStamps stamps(1, 1700000000.0);
        std::vector<GenericPatch> patches;
        log::LogCapture logs;
        const Status status = c.zooms ? apply_segment_over_range(p, "p", t.screen_zooms, c.range,
                                                                 c.kind, patches, c.select, stamps)
                                      : apply_segment_over_range(p, "p", t.layouts, c.range, c.kind,
                                                                 patches, c.select, stamps);
        ASSERT_TRUE(status.ok()) << c.name;
        EXPECT_EQ(describe(p, patches), c.patches) << c.name;
        const auto lines = logs.lines();
        if (*c.log == '\0') {
            EXPECT_TRUE(lines.empty()) << c.name;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_EQ(lines[0].message, c.log);
            EXPECT_EQ(lines[0].level, log::Level::Error);
            EXPECT_EQ(lines[0].target, "velmora_store::store::project");
        }
    }
}

TEST(SegmentOverRange, NewSegmentAndErrors) {
    const Project p = overlap_project();
    const auto t = std::move(resolve_project_timeline(p)).value();
    SeededStamps stamps(1, 1700000000.25);
    std::vector<GenericPatch> patches;
    ASSERT_TRUE(apply_segment_over_range(p, "p", t.layouts, range(4, 5), layout_kind(corner()),
                                         patches, true, stamps)
                    .ok());
    ASSERT_EQ(patches.size(), 3u);
    // The split-off part copies everything but its id, start and length.
    const auto& trims = patches[0].kind.as_scene_timeline().segments_minsert;
    const SceneTimelineSegment& rest = trims.begin()[1].second;
    const SceneTimelineSegment& l = *p.scenes.get("a")->timeline.segments.get("L");
    EXPECT_EQ(rest.kind, l.kind);
    EXPECT_EQ(rest.created_at, l.created_at);
    const SceneTimelineSegment& added =
        patches[1].kind.as_scene_timeline().segments_minsert.begin()->second;
    EXPECT_TRUE(added.edited);
    EXPECT_EQ(added.order, 0);
    EXPECT_EQ(added.group, std::nullopt);
    EXPECT_EQ(added.created_at, 1700000000.25);
    EXPECT_EQ(added.kind, layout_kind(corner()));
    EXPECT_EQ((*patches[2].kind.as_project().timeline_selection)[0].segment_id, added.id);

    // Range errors come first; a clock error comes after the trimming patches.
    patches.clear();
    const TimelineRange unknown{TimelinePosition::Relative{"q", 0.0},
                                TimelinePosition::Absolute{1.0}, std::nullopt};
    auto failed =
        apply_segment_over_range(p, "p", t.layouts, unknown, std::nullopt, patches, false, stamps);
    EXPECT_EQ(failed.error().message(), "Scene not found \"q\"");
    EXPECT_TRUE(patches.empty());
    stamps.set_clock(-5.0);
    failed = apply_segment_over_range(p, "p", t.layouts, range(4, 5), layout_kind(corner()),
                                      patches, true, stamps);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(patches.size(), 1u);
}

}  // namespace
}  // namespace velmora::store
