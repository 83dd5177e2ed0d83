#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/store/timeline.hpp"

namespace velmora::store {
namespace {

using namespace test;
constexpr auto Screen = VideoContentKind::Screen;
constexpr auto Camera = VideoContentKind::Camera;

ResolvedProjectTimeline resolve(const Project& p) {
    auto r = resolve_project_timeline(p);
    EXPECT_TRUE(r.ok());
    return std::move(r).value();
}

// One layout span as a comparable row: start, end, kind (debug text or "-"), model id or "".
struct LayoutRow {
    Ticks start;
    Ticks end;
    std::string kind;
    std::string model;
    friend bool operator==(const LayoutRow&, const LayoutRow&) = default;
};
std::ostream& operator<<(std::ostream& os, const LayoutRow& r) {
    return os << "[" << r.start << ", " << r.end << "] " << r.kind << " " << r.model;
}

std::string kind_text(const std::optional<LayoutKind>& kind) {
    return kind ? debug_text(*kind) : "-";
}

std::vector<LayoutRow> layout_rows(const ResolvedProjectTimeline& t) {
    std::vector<LayoutRow> rows;
    for (const auto& l : t.layouts) {
        rows.push_back({l.absolute_start_time, l.absolute_end_time, kind_text(l.kind),
                        l.model ? l.model->id : ""});
    }
    return rows;
}

// Segment ids per layer of one content kind.
std::vector<std::vector<std::string>> layers(const ResolvedProjectTimeline& t,
                                             std::optional<VideoContentKind> kind) {
    std::vector<std::vector<std::string>> out;
    for (const auto& g : t.video_tracks) {
        if (g.content_kind != kind) continue;
        for (const auto& track : g.tracks) {
            out.emplace_back();
            for (const auto& e : track) out.back().push_back(e.segment->id);
        }
    }
    return out;
}

TEST(Resolve, EmptyProject) {
    const Project p = empty_project();
    const auto t = resolve(p);
    EXPECT_TRUE(t.scenes.empty());
    EXPECT_TRUE(t.layouts.empty());
    EXPECT_TRUE(t.screen_zooms.empty());
    EXPECT_TRUE(t.backgrounds.empty());
    EXPECT_TRUE(t.video_tracks.empty());
    EXPECT_TRUE(t.audio_tracks.empty());
    EXPECT_TRUE(t.track_numbers.empty());
    EXPECT_EQ(t.duration, 0);
}

TEST(Resolve, ScenePlacement) {
    Project p = empty_project();
    // Listed out of order: placement follows `seq`, then id.
    add_segment(add_scene(p, "b", "b"), "v2", 0.0, 2.5, audio_kind(std::nullopt));
    add_segment(add_scene(p, "a", "a"), "v1", 1.0, 4.0, video_kind(Screen));
    add_segment(add_scene(p, "c", "c"), "l", 0.0, 9.0, layout_kind(std::nullopt));
    add_scene(p, "d", "d");
    auto& e = add_scene(p, "e", "e");
    add_segment(e, "neg", -5.0, 1.0, video_kind(Camera));  // ends before 0: length 0
    add_segment(e, "nan", 0.0, std::nan(""), video_kind(Camera));
    const auto t = resolve(p);
    ASSERT_EQ(t.scenes.size(), 5u);
    const std::pair<Ticks, Ticks> want[] = {
        {0, 50000}, {50000, 75000}, {75000, 105000}, {105000, 135000}, {135000, 135000}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(t.scenes[i].scene->id, std::string(1, static_cast<char>('a' + i)));
        EXPECT_EQ(std::pair(t.scenes[i].start, t.scenes[i].end), want[i]) << i;
    }
    EXPECT_EQ(t.duration, 135000);
    ASSERT_EQ(t.backgrounds.size(), 1u);
    EXPECT_EQ(t.backgrounds[0].scene->id, "a");
    EXPECT_EQ(t.backgrounds[0].absolute_end_time, 135000);
    EXPECT_EQ(t.backgrounds[0].background, p.timeline.background.main_kind);
    // Nothing is copied: records point into the project.
    EXPECT_EQ(t.scenes[0].scene, p.scenes.get("a"));
}

TEST(Resolve, BoundariesFromTheRunningSum) {
    // 0.1 + 0.2 is not 0.3 in floats; every boundary comes from the same sum, so scenes meet.
    Project p = empty_project();
    for (int i = 0; i < 10; ++i) {
        add_segment(add_scene(p, "s" + std::to_string(i), std::string(1, 'a' + i)),
                    "v" + std::to_string(i), 0.0, 0.1 + 0.00001 * i, video_kind(Screen));
    }
    const auto t = resolve(p);
    for (std::size_t i = 1; i < t.scenes.size(); ++i)
        EXPECT_EQ(t.scenes[i].start, t.scenes[i - 1].end);
}

TEST(Resolve, TrackLayers) {
    Project p = empty_project();
    auto& s = add_scene(p, "s", "a");
    add_segment(s, "screen1", 0.0, 4.0, video_kind(Screen));
    add_segment(s, "screen2", 2.0, 4.0, video_kind(Screen));   // overlaps screen1 → layer 1
    add_segment(s, "screen3", 4.0, 2.0, video_kind(Screen));   // touches screen1 → layer 0
    add_segment(s, "cam", 0.0, 6.0, video_kind(Camera));       // its own kind's layer 0
    add_segment(s, "late", 3.0, 1.0, video_kind(Camera), -1);  // smaller order wins layer 0
    add_segment(s, "past", 5.0, 10.0, video_kind(std::nullopt));
    add_segment(s, "mic", 0.0, 2.0, audio_kind(AudioContentKind::Microphone));
    const auto t = resolve(p);
    EXPECT_EQ(layers(t, Screen),
              (std::vector<std::vector<std::string>>{{"screen1", "screen3"}, {"screen2"}}));
    EXPECT_EQ(layers(t, Camera), (std::vector<std::vector<std::string>>{{"late"}, {"cam"}}));
    // Key order: none, Camera, Screen.
    ASSERT_EQ(t.video_tracks.size(), 3u);
    EXPECT_EQ(t.video_tracks[0].content_kind, std::nullopt);
    EXPECT_EQ(t.video_tracks[1].content_kind, Camera);
    // A clip never reaches past its scene (15 s ends at the scene's 15 s anyway; check the end).
    EXPECT_EQ(t.video_tracks[0].tracks[0][0].absolute_end_time, 150000);
    // Track numbers: none 1, Camera 2 and 3, Screen 4 and 5, audio 6.
    EXPECT_EQ(t.track_number("past"), 1u);
    EXPECT_EQ(t.track_number("late"), 2u);
    EXPECT_EQ(t.track_number("cam"), 3u);
    EXPECT_EQ(t.track_number("screen3"), 4u);
    EXPECT_EQ(t.track_number("screen2"), 5u);
    EXPECT_EQ(t.track_number("mic"), 6u);
    EXPECT_EQ(t.track_number("missing"), 0u);
}

TEST(Resolve, EqualOrderEarlierStartWinsAndClipsEndWithTheirScene) {
    Project p = empty_project();
    auto& a = add_scene(p, "a", "a");
    add_segment(a, "later", 2.0, 3.0, video_kind(Screen));
    add_segment(a, "earlier", 1.0, 3.0, video_kind(Screen));
    add_segment(a, "sound", 0.0, 10.0, audio_kind(std::nullopt));  // scene a lasts 10 s
    auto& b = add_scene(p, "b", "b");
    add_segment(b, "b1", 0.0, 2.0, video_kind(Screen));
    // Starts 1 s before its scene, over "b"'s predecessor's clips: must not share their layer.
    add_segment(b, "early", -8.5, 0.5, video_kind(Screen));
    const auto t = resolve(p);
    EXPECT_EQ(layers(t, Screen),
              (std::vector<std::vector<std::string>>{{"earlier", "b1"}, {"later", "early"}}));
}

TEST(Resolve, ThirtyTracksPerContentKind) {
    Project p = empty_project();
    auto& s = add_scene(p, "s", "a");
    for (int i = 0; i < 31; ++i)
        add_segment(s, "v" + std::to_string(i), 0.0, 1.0, video_kind(Screen), i);
    add_segment(s, "cam", 0.0, 1.0, video_kind(Camera), 99);
    const auto t = resolve(p);
    EXPECT_EQ(layers(t, Screen).size(), 30u);
    EXPECT_EQ(t.track_number("v29"), 31u);  // Camera's one track comes first
    EXPECT_EQ(t.track_number("v30"), 0u);
    EXPECT_EQ(t.track_number("cam"), 1u);
}

const LayoutKind kScreen = fullscreen(Screen);
const LayoutKind kCorner = corner();

TEST(Resolve, AutomaticAndExplicitLayouts) {
    const std::string screen = debug_text(kScreen), crn = debug_text(kCorner);
    const std::string custom = debug_text(fullscreen(Camera, 3));
    struct Case {
        const char* name;
        void (*extra)(Scene&);
        std::vector<LayoutRow> rows;
    };
    const Case cases[] = {
        {"automatic",
         [](Scene&) {},
         {{0, 20000, screen, ""}, {20000, 50000, crn, ""}, {50000, 100000, screen, ""}}},
        {"layout 3..4 s",
         [](Scene& s) { add_segment(s, "L", 3.0, 1.0, layout_kind(fullscreen(Camera, 3))); },
         {{0, 20000, screen, ""},
          {20000, 30000, crn, ""},
          {30000, 40000, custom, "L"},
          {40000, 50000, crn, ""},
          {50000, 100000, screen, ""}}},
        {"layout without kind",
         [](Scene& s) { add_segment(s, "L", 6.0, 2.0, layout_kind(std::nullopt)); },
         {{0, 20000, screen, ""},
          {20000, 50000, crn, ""},
          {50000, 60000, screen, ""},
          {60000, 80000, "-", "L"},
          {80000, 100000, screen, ""}}},
        {"plain clip over a screen clip",
         [](Scene& s) { add_segment(s, "plain", 8.0, 2.0, video_kind(std::nullopt)); },
         {{0, 20000, screen, ""},
          {20000, 50000, crn, ""},
          {50000, 80000, screen, ""},
          {80000, 100000, debug_text(fullscreen(std::nullopt)), ""}}},
        {"a clip of no length still bounds spans",
         [](Scene& s) { add_segment(s, "dot", 7.0, 0.0, video_kind(Screen)); },
         {{0, 20000, screen, ""},
          {20000, 50000, crn, ""},
          {50000, 70000, screen, ""},
          {70000, 100000, screen, ""}}},
        {"second screen layer",
         [](Scene& s) { add_segment(s, "top", 1.0, 0.5, video_kind(Screen)); },
         {{0, 10000, screen, ""},
          {10000, 15000, debug_text(fullscreen(Screen, 1)), ""},
          {15000, 20000, screen, ""},
          {20000, 50000, crn, ""},
          {50000, 100000, screen, ""}}},
    };
    for (const auto& c : cases) {
        Project p = empty_project();
        auto& s = add_scene(p, "s", "a");
        add_segment(s, "scr", 0.0, 10.0, video_kind(Screen));
        add_segment(s, "cam", 2.0, 3.0, video_kind(Camera));
        c.extra(s);
        const auto t = resolve(p);
        EXPECT_EQ(layout_rows(t), c.rows) << c.name;
        for (const auto& l : t.layouts) EXPECT_EQ(l.scene, p.scenes.get("s")) << c.name;
        if (s.timeline.segments.contains("L")) {
            EXPECT_EQ(t.track_number("L"), 3u) << c.name;
        }
    }
}

TEST(Resolve, GapsAndShortSpans) {
    Project p = empty_project();
    auto& s = add_scene(p, "s", "a");
    add_segment(s, "first", 0.0, 0.1, video_kind(Camera));  // short first span stays
    add_segment(s, "a", 0.1, 1.9, video_kind(Screen));
    add_segment(s, "b", 2.1, 1.0, video_kind(Screen));  // 0.1 s gap absorbed into "a"
    add_segment(s, "c", 5.1, 1.0, video_kind(Screen));  // 2 s gap: a span without kind
    add_segment(s, "d", 6.1, 0.2, video_kind(Camera));  // 0.2 s: absorbed into "c"
    const std::string cam = debug_text(fullscreen(Camera)), scr = debug_text(kScreen);
    EXPECT_EQ(layout_rows(resolve(p)), (std::vector<LayoutRow>{{0, 1000, cam, ""},
                                                               {1000, 21000, scr, ""},
                                                               {21000, 31000, scr, ""},
                                                               {31000, 51000, "-", ""},
                                                               {51000, 63000, scr, ""}}));
}

TEST(Resolve, LayoutSpansAreAssociatedByTheirStart) {
    Project p = empty_project();
    auto& a = add_scene(p, "a", "a");
    add_segment(a, "clip", 0.0, 2.0, video_kind(Screen));
    add_segment(a, "beyond", 2.5, 1.0, layout_kind(kCorner));  // starts in scene b
    auto& b = add_scene(p, "b", "b");
    add_segment(b, "clip-b", 0.0, 2.0, video_kind(Screen));
    add_segment(b, "after", 2.0, 1.0, layout_kind(std::nullopt));  // starts at the duration
    log::LogCapture logs;
    const auto t = resolve(p);
    const auto rows = layout_rows(t);
    ASSERT_EQ(rows.size(), 4u);  // automatic, automatic, "beyond", automatic
    EXPECT_EQ(rows[2], (LayoutRow{25000, 35000, debug_text(kCorner), "beyond"}));
    EXPECT_EQ(t.layouts[2].scene, p.scenes.get("b"));
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "velmora_store::store::project::timeline::resolve");
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].message,
              "Layout segment not associated with any scene: AbsoluteLayoutSegment { model: "
              "Some(" +
                  debug_text(*b.timeline.segments.get("after")) +
                  "), kind: None, absolute_start_time: 40000 (4.0s), absolute_end_time: 50000 "
                  "(5.0s) }");
    EXPECT_EQ(t.track_number("after"), 0u);
    EXPECT_EQ(t.track_number("beyond"), 2u);  // one video track
}

TEST(Resolve, ScreenZoomsAndTrackQueries) {
    Project p = empty_project();
    auto& a = add_scene(p, "a", "a");
    add_segment(a, "v", 0.0, 2.0, video_kind(Screen));
    add_segment(a, "au", 0.0, 1.0, audio_kind(std::nullopt));
    add_segment(a, "z", 1.5, 3.0, zoom_kind());  // not bounded by the scene
    const auto t = resolve(p);
    ASSERT_EQ(t.screen_zooms.size(), 1u);
    EXPECT_EQ(t.screen_zooms[0].absolute_end_time, 45000);
    EXPECT_EQ(t.track_number("z"), 4u);  // one video and one audio track; layouts would be 3

    const auto tracks = list_resolved_tracks(t);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[1].kind, TimelineTrackRef::Kind::AudioTrack);
    const auto items = list_track_items(tracks[1]);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].segment()->id, "au");
    EXPECT_EQ(items[0].end(), 10000);
    const auto zooms = list_track_items({TimelineTrackRef::Kind::ScreenZooms, &t, nullptr});
    ASSERT_EQ(zooms.size(), 1u);
    EXPECT_EQ(zooms[0].start(), 15000);
    EXPECT_EQ(zooms[0].scene(), p.scenes.get("a"));
    const auto layouts = list_track_items({TimelineTrackRef::Kind::Layouts, &t, nullptr});
    ASSERT_EQ(layouts.size(), 1u);
    EXPECT_EQ(layouts[0].segment(), nullptr);  // automatic
    EXPECT_TRUE(list_track_items({TimelineTrackRef::Kind::Backgrounds, &t, nullptr}).empty());
}

TEST(Resolve, ScenesInRangeOrSelection) {
    Project p = empty_project();
    for (auto id : {"a", "b", "c"})
        add_segment(add_scene(p, id, id), std::string("v") + id, 0.0, 1.0, video_kind(Screen));
    const auto t = resolve(p);
    auto abs = [](double s) { return TimelinePosition{TimelinePosition::Absolute{s}}; };
    struct Case {
        double start, end;
        std::vector<TimelineSelection> selection;
        std::vector<std::string> scenes;
    };
    const Case cases[] = {
        {0.5, 0.5, {}, {"a"}},
        {1.0, 1.0, {}, {}},  // on a boundary: neither
        {1.0, 1.0, {{"c", "vc"}}, {"c"}},
        {0.5, 2.5, {{"a", "x"}}, {"a", "b", "c"}},
        {2.5, 9.0, {}, {"c"}},
    };
    for (const auto& c : cases) {
        auto r = scenes_in_range_or_selection(
            t, TimelineRange{abs(c.start), abs(c.end), std::nullopt}, c.selection);
        ASSERT_TRUE(r.ok());
        std::vector<std::string> ids;
        for (const auto* s : r.value()) ids.push_back(s->scene->id);
        EXPECT_EQ(ids, c.scenes) << c.start << ".." << c.end;
    }
    auto bad = scenes_in_range_or_selection(
        t, TimelineRange{TimelinePosition::Relative{"zz", 0.0}, abs(1.0), std::nullopt}, {});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "Scene not found \"zz\"");
}

}  // namespace
}  // namespace velmora::store
