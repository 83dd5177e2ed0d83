// Layout and zoom segments over ranges and selections, and the audio settings of clips.

#include "fixture.hpp"

namespace velmora::reducer::testing {
namespace {

// Scene "s": video clip "v" [0, 10), audio clip "a" [0, 10), layout "l" [2, 8) (Fullscreen),
// zoom "z" [1, 3).
Root segments_root() {
    Root root = small_root();
    Scene& s = *root.projects.get("p")->scenes.get("s");
    auto add = [&](const char* id, double start, double duration, SceneTimelineSegmentKind kind) {
        SceneTimelineSegment segment;
        segment.id = id;
        segment.start = start;
        segment.duration = duration;
        segment.kind = std::move(kind);
        s.timeline.segments.insert(id, segment);
    };
    add("v", 0, 10, SceneTimelineSegmentKind::make_video_clip({"s", "t", "c", 0, {}, {}, {}}));
    add("a", 0, 10,
        SceneTimelineSegmentKind::make_audio_clip(
            {"s", "t", "c", 0, {}, 0.5, {}, NoiseCancellingMode::Auto, {}}));
    add("l", 2, 6, SceneTimelineSegmentKind::make_layout({LayoutKind(LayoutKind::Fullscreen{})}));
    add("z", 1, 2, SceneTimelineSegmentKind::make_screen_zoom({ScreenZoom{}}));
    return root;
}

std::string in_project(const std::string& kind_fields) {
    return R"({"kind":{"kind":)" + kind_fields +
           R"(},"scope":{"kind":"Project","project_id":"p"}})";
}
std::string range(double start, double end) {
    return R"({"start":{"kind":"Absolute","project_time":)" + std::to_string(start) +
           R"(},"end":{"kind":"Absolute","project_time":)" + std::to_string(end) +
           R"(},"source":null})";
}

// "start+duration:kind" of the scene's layouts or zooms, in start order.
std::vector<std::string> family(const Root& root, bool layouts) {
    std::vector<std::pair<double, double>> all;
    for (const auto& [id, s] : root.projects.get("p")->scenes.get("s")->timeline.segments)
        if (layouts ? s.kind.is_layout() : s.kind.is_screen_zoom())
            all.emplace_back(s.start, s.duration);
    std::sort(all.begin(), all.end());
    std::vector<std::string> out;
    for (const auto& [start, duration] : all)
        out.push_back(std::to_string(int(start * 10)) + "+" + std::to_string(int(duration * 10)));
    return out;
}

TEST(LayoutSegments, RangesCutBackAndPlaceOneSegment) {
    const struct {
        std::string fields;
        std::vector<std::string> layouts;
        bool selects;
    } rows[] = {
        // Inside the long layout: head, new segment, tail.
        {R"("layout":{"kind":"Fullscreen","source":{"content_kind":null,"layer_index":0}},"range":)" +
             range(4, 5),
         {"20+20", "40+10", "50+30"},
         true},
        // A reversed range is the same span.
        {R"("layout":{"kind":"Fullscreen","source":{"content_kind":null,"layer_index":0}},"range":)" +
             range(5, 4),
         {"20+20", "40+10", "50+30"},
         true},
        // No layout: only cleared.
        {R"("range":)" + range(1, 3), {"30+50"}, false},
        {R"("layout":{"kind":"Fullscreen","source":{"content_kind":null,"layer_index":0}},"select_segment":false,"range":)" +
             range(2, 8),
         {"20+60"},
         false},
    };
    for (const auto& row : rows) {
        Root root = segments_root();
        reduce_and_apply(root,
                         in_project(R"("project.timeline.layout.update_for_range",)" + row.fields));
        EXPECT_EQ(family(root, true), row.layouts) << row.fields;
        const auto& selection = root.projects.get("p")->timeline_selection;
        EXPECT_EQ(selection.size(), row.selects ? 1u : 0u) << row.fields;
    }
}

TEST(LayoutSegments, SelectionsAndZoomHints) {
    Root root = segments_root();
    reduce_and_apply(
        root,
        in_project(
            R"("project.timeline.layout.update_for_selection","selection":[{"scene_id":"s","segment_id":"l"},{"scene_id":"s","segment_id":"v"}],"layout":{"reset_layout_kind":true})"));
    const auto& segments = root.projects.get("p")->scenes.get("s")->timeline.segments;
    EXPECT_FALSE(segments.get("l")->kind.as_layout().layout_kind.has_value());
    EXPECT_TRUE(segments.get("v")->kind.is_video_clip());

    SeededStamps stamps(3, 1000);
    // Two overlapping hints are both placed against the project as it was; none is selected.
    reduce_and_apply(
        root,
        in_project(
            R"("project.timeline.screen_zoom.apply_hints","hints":[{"screen_zoom":{"zoom_factor":2},"range":)" +
            range(4, 6) + R"(},{"screen_zoom":{},"range":)" + range(5, 7) + "}]"),
        stamps);
    EXPECT_EQ(family(root, false), (std::vector<std::string>{"10+20", "40+20", "50+20"}));
    EXPECT_TRUE(root.projects.get("p")->timeline_selection.empty());
    EXPECT_EQ(
        reduce_text(root, in_project(R"("project.timeline.screen_zoom.apply_hints","hints":[])")),
        "[]");

    reduce_and_apply(
        root,
        in_project(
            R"("project.timeline.screen_zoom.create_for_range","screen_zoom":{"zoom_factor":3},"range":)" +
            range(2, 2)),
        stamps);
    // A point range takes the span of the zoom under it.
    EXPECT_EQ(family(root, false), (std::vector<std::string>{"10+20", "40+20", "50+20"}));
    EXPECT_EQ(root.projects.get("p")->timeline_selection.size(), 1u);
}

TEST(AudioSegments, EachSettingChangesOnlyItsField) {
    Root root = segments_root();
    const std::string selection =
        R"("selection":[{"scene_id":"s","segment_id":"v"},{"scene_id":"s","segment_id":"a"},{"scene_id":"x","segment_id":"a"},{"scene_id":"s","segment_id":"none"}])";
    const std::string volume =
        in_project(R"("project.timeline.audio.volume.update","volume":-1,)" + selection);
    // The video clip and the missing entries give nothing.
    EXPECT_EQ(shape(*reduce_command(root, command(volume), system_stamps())),
              std::vector<std::string>{"SceneTimelineSegment@SceneTimelineSegment"});
    reduce_and_apply(root, volume);
    reduce_and_apply(
        root,
        in_project(R"("project.timeline.audio.noise_cancelling.strength.update","strength":1.7,)" +
                   selection));
    reduce_and_apply(
        root,
        in_project(
            R"("project.timeline.audio.noise_cancelling.mode.update","mode":{"kind":"Quality"},)" +
            selection));
    const auto& clip =
        root.projects.get("p")->scenes.get("s")->timeline.segments.get("a")->kind.as_audio_clip();
    EXPECT_EQ(clip.volume_filter, -1.0);
    EXPECT_EQ(clip.noise_cancelling_filter, 1.7);
    EXPECT_EQ(clip.noise_cancelling_mode, NoiseCancellingMode::Quality);
    EXPECT_EQ(clip.take_id, "t");
}

}  // namespace
}  // namespace velmora::reducer::testing
