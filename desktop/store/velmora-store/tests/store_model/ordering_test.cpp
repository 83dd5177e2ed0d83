#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/store/initial.hpp"
#include "velmora/store/ordering.hpp"

namespace velmora::store {
namespace {

Scene scene(std::string id, std::string seq) {
    Scene s;
    s.id = std::move(id);
    s.seq = LSeq{std::move(seq)};
    return s;
}

TEST(Ordering, TextOrderIsBytewise) {
    struct Case {
        std::string_view a, b;
        int sign;
    };
    const Case cases[] = {
        {"B", "a", -1},    {"a", "ab", -1},       {"ab", "b", -1},
        {"s10", "s9", -1}, {"z", "\xc3\xa9", -1}, {"", "", 0},
        {"abc", "abc", 0}, {"\xff", "\x7f", 1},   {"", "a", -1},
    };
    for (const auto& c : cases) {
        const auto r = compare_text(c.a, c.b);
        EXPECT_EQ(r < 0 ? -1 : (r > 0 ? 1 : 0), c.sign) << c.a << " vs " << c.b;
        // Order keys compare as their texts do.
        const auto k = LSeq{std::string(c.a)} <=> LSeq{std::string(c.b)};
        EXPECT_EQ(k < 0 ? -1 : (k > 0 ? 1 : 0), c.sign) << "LSeq " << c.a << " vs " << c.b;
        EXPECT_EQ(LSeq{std::string(c.a)} == LSeq{std::string(c.b)}, c.sign == 0);
    }
}

TEST(Ordering, FloatTotalOrder) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double ascending[] = {-nan, -inf, -1e300, -1.0, -0.0, 0.0, 1e-300, 2.0, inf, nan};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_TRUE(compare_f64_total(ascending[i], ascending[i + 1]) < 0) << i;
        EXPECT_TRUE(compare_f64_total(ascending[i], ascending[i]) == 0) << i;
    }
}

TEST(Ordering, ScenesBySeqThenId) {
    Project p = new_default_project();
    for (const auto& s : {scene("s1", "ab"), scene("s4", "\xc3\xa9"), scene("s2", "B"),
                          scene("s3", "a"), scene("s9", "m"), scene("s10", "m")}) {
        p.scenes.insert(s.id, s);
    }
    std::vector<std::string> ids;
    for (const Scene* s : sorted_scenes(p)) ids.push_back(s->id);
    EXPECT_EQ(ids, (std::vector<std::string>{"s2", "s3", "s1", "s10", "s9", "s4"}));

    for (auto [id, seq] : {std::pair{"p9", "x"}, {"p10", "x"}, {"p1", "A"}}) {
        ProjectSource ps;
        ps.id = id;
        ps.seq = LSeq{seq};
        p.sources.insert(ps.id, ps);
    }
    ids.clear();
    for (const ProjectSource* s : sorted_project_sources(p)) ids.push_back(s->id);
    EXPECT_EQ(ids, (std::vector<std::string>{"p1", "p10", "p9"}));
}

CustomLayoutSource custom(std::optional<VideoContentKind> kind, int index, double x = 0) {
    CustomLayoutSource s;
    s.source.content_kind = kind;
    s.source.layer_index = index;
    s.x_ratio = x;
    return s;
}

TEST(Ordering, CustomLayoutSources) {
    const auto cam = VideoContentKind::Camera;
    const auto scr = VideoContentKind::Screen;
    const std::vector<CustomLayoutSource> given = {custom(scr, 0), custom(std::nullopt, 1),
                                                   custom(cam, 2), custom(cam, 0), custom(cam, -1)};
    const auto sorted = ordered_custom_layout_sources(given);
    std::vector<std::pair<std::string_view, int>> got;
    for (const auto& s : sorted) {
        got.emplace_back(content_kind_name(s.source.content_kind), s.source.layer_index);
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string_view, int>>{
                       {"Camera", -1}, {"Camera", 0}, {"Camera", 2}, {"Screen", 0}, {"null", 1}}));
    EXPECT_EQ(given[0].source.content_kind, scr);  // the layout's own list is unchanged

    // Equal keys keep their list order.
    const auto tie = ordered_custom_layout_sources({custom(cam, 0, 0.7), custom(cam, 0, 0.3)});
    EXPECT_EQ(tie[0].x_ratio, 0.7);
    EXPECT_EQ(tie[1].x_ratio, 0.3);
}

SceneTimelineSegment clip_segment(std::string id, int order, double start, bool video = true) {
    SceneTimelineSegment s;
    s.id = std::move(id);
    s.order = order;
    s.start = start;
    if (video) {
        s.kind = SceneTimelineSegmentKind::VideoClip{};
    } else {
        s.kind = SceneTimelineSegmentKind::AudioClip{};
    }
    return s;
}

TEST(Ordering, ClipSegmentPlacement) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SceneTimeline t;
    for (const auto& s :
         {clip_segment("a", 1, 0.0), clip_segment("b", 0, 5.0), clip_segment("c", 0, 10.0),
          clip_segment("d", 0, 2.0), clip_segment("e", 2, 0.0), clip_segment("f", 2, -0.0),
          clip_segment("g", 3, nan), clip_segment("h", 3, inf), clip_segment("i", 4, -inf),
          clip_segment("j", 4, -nan), clip_segment("audio", -5, 0.0, false)}) {
        t.segments.insert(s.id, s);
    }
    SceneTimelineSegment layout;
    layout.id = "layout";
    layout.order = -9;
    layout.kind = SceneTimelineSegmentKind::Layout{};
    t.segments.insert(layout.id, layout);

    std::string video;
    for (const auto* s : placement_ordered_clip_segments(t, ClipTrackKind::Video)) video += s->id;
    EXPECT_EQ(video, "dbcafehgji");
    std::string audio;
    for (const auto* s : placement_ordered_clip_segments(t, ClipTrackKind::Audio)) audio += s->id;
    EXPECT_EQ(audio, "audio");
}

TEST(Ordering, DistinctTimePoints) {
    EXPECT_EQ(distinct_time_points({5, 0, 5, 3, 3}), (std::vector<std::int64_t>{0, 3, 5}));
    EXPECT_TRUE(distinct_time_points({}).empty());
    EXPECT_EQ(distinct_time_points({-2, 7, -2}), (std::vector<std::int64_t>{-2, 7}));
}

}  // namespace
}  // namespace velmora::store
