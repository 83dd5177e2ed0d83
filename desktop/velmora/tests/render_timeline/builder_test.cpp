#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../playback/store_support.hpp"
#include "shared/timeline/render/mod.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/model/json.hpp"

namespace velmora::shared::timeline::render {
namespace {

namespace r = velmora::render;
using store::SceneTimelineSegment;
using store::SceneTimelineSegmentKind;

constexpr std::string_view kTarget = "velmora::shared::timeline::render";

using playback_test::golden_project;

SceneTimelineSegment segment(std::string id, double start, double duration,
                             SceneTimelineSegmentKind kind) {
    SceneTimelineSegment s;
    s.id = std::move(id);
    s.start = start;
    s.duration = duration;
    s.kind = std::move(kind);
    return s;
}

SceneTimelineSegmentKind video(std::string clip, std::optional<store::VideoContentKind> content,
                               double clip_start = 0.0, std::optional<bool> mirrored = {},
                               std::string take = "t") {
    SceneTimelineSegmentKind::VideoClip k;
    k.scene_id = "s";
    k.take_id = std::move(take);
    k.clip_id = std::move(clip);
    k.clip_start = clip_start;
    k.content_kind = content;
    k.mirrored = mirrored;
    return SceneTimelineSegmentKind(std::move(k));
}

SceneTimelineSegmentKind audio(std::string clip, std::optional<store::AudioContentKind> content) {
    SceneTimelineSegmentKind::AudioClip k;
    k.scene_id = "s";
    k.take_id = "t";
    k.clip_id = std::move(clip);
    k.content_kind = content;
    return SceneTimelineSegmentKind(std::move(k));
}

SceneTimelineSegmentKind zoom(std::optional<store::ScreenZoom> zoom) {
    return SceneTimelineSegmentKind(SceneTimelineSegmentKind::ScreenZoom{std::move(zoom)});
}

store::LayoutSource source(std::optional<store::VideoContentKind> kind, std::int32_t index) {
    return store::LayoutSource{kind, index};
}

SceneTimelineSegmentKind layout(store::LayoutKind kind) {
    return SceneTimelineSegmentKind(SceneTimelineSegmentKind::Layout{std::move(kind)});
}

store::Media media(std::string id, std::vector<store::MediaTrack> tracks, std::string location,
                   std::optional<std::string> cursor = {}, std::optional<bool> hidden = {}) {
    store::Media m;
    m.id = id;
    m.tracks = std::move(tracks);
    m.location = std::move(location);
    m.cursor_tracking_location = std::move(cursor);
    m.hidden_cursor = hidden;
    return m;
}

// One scene "s" with one take "t": a camera clip (1 s into its media), an image, a microphone
// clip and a second audio clip, their media, and the given segments on the scene's timeline.
store::Project project_with(std::vector<SceneTimelineSegment> segments) {
    store::Project p = golden_project();
    store::Take take;
    take.id = "t";
    for (auto [id, m, offset] :
         {std::tuple{"cam", "m-cam", 1.0}, std::tuple{"pic", "m-pic", 0.0},
          std::tuple{"mic", "m-mic", 0.25}, std::tuple{"gone", "m-gone", 0.0}})
        take.clips.insert(id, store::Clip{id, m, std::nullopt, offset, std::nullopt});
    store::Scene scene;
    scene.id = "s";
    scene.seq = store::LSeq{"a"};
    scene.takes.insert("t", std::move(take));
    for (auto& s : segments) scene.timeline.segments.insert(s.id, s);
    p.scenes.insert("s", std::move(scene));
    p.medias.insert("m-cam", media("m-cam", {store::MediaTrack::Video}, "/rec/cam.mp4",
                                   "/rec/cam.cursor", true));
    p.medias.insert("m-pic",
                    media("m-pic", {store::MediaTrack::Image}, "/rec/pic.png", "/rec/pic.cursor"));
    p.medias.insert("m-mic", media("m-mic", {store::MediaTrack::Audio}, "/rec/mic.wav"));
    return p;
}

template <typename Track>
const Track& track(const std::vector<model::Shared<Track>>& tracks, std::string_view id) {
    for (const auto& t : tracks)
        if (t->id == id) return *t;
    ADD_FAILURE() << "no track " << id;
    static const Track none{};
    return none;
}

TEST(RenderSegmentsBuilder, ClipsBecomeSegmentsOfTheirLanes) {
    log::LogCapture capture;
    SceneTimelineSegmentKind::AudioClip filtered = audio("mic", std::nullopt).as_audio_clip();
    filtered.volume_filter = -6.0;
    filtered.noise_cancelling_filter = 0.1;
    filtered.noise_cancelling_mode = store::NoiseCancellingMode::Quality;
    const store::Project p = project_with({
        segment("v1", 0.0, 2.0, video("cam", store::VideoContentKind::Camera, 0.5, true)),
        segment("v2", 0.0, 3.0, video("pic", store::VideoContentKind::Screen)),
        segment("v3", 0.0, 1.0, video("cam", std::nullopt)),
        segment("a1", 0.0, 2.0, audio("mic", store::AudioContentKind::Microphone)),
        segment("a2", 1.0, 2.0, SceneTimelineSegmentKind(filtered)),
    });
    auto built = build_render_segments(p, false);
    ASSERT_TRUE(built.ok()) << built.error().message();
    const auto& t = built.value().timeline;
    EXPECT_DOUBLE_EQ(built.value().duration, 3.0);
    EXPECT_TRUE(capture.lines().empty());

    const auto& camera = track(t.video, "Camera:0");
    EXPECT_EQ(camera.content_kind, r::RenderContentKind::Camera);
    ASSERT_EQ(camera.segments.size(), 1u);
    EXPECT_EQ(*camera.segments[0], (r::VideoSegment{r::VideoSegmentKind(r::VideoSegmentKind::Video{
                                                        "/rec/cam.mp4", "/rec/cam.cursor", true}),
                                                    1.5, 0.0, 2.0, true}));
    // An image's kind carries its location and no cursor.
    const auto& screen = track(t.video, "Screen:0");
    EXPECT_EQ(screen.content_kind, r::RenderContentKind::Screen);
    ASSERT_EQ(screen.segments.size(), 1u);
    EXPECT_EQ(screen.segments[0]->kind,
              r::VideoSegmentKind(r::VideoSegmentKind::Image{"/rec/pic.png"}));
    EXPECT_FALSE(screen.segments[0]->mirrored);
    const auto& other = track(t.video, "Video:0");
    EXPECT_EQ(other.content_kind, std::nullopt);
    ASSERT_EQ(other.segments.size(), 1u);

    const auto& mic = track(t.audio, "Microphone:0");
    ASSERT_EQ(mic.segments.size(), 1u);
    EXPECT_EQ(*mic.segments[0],
              (r::RenderAudioSegment{
                  "/rec/mic.wav", 0.25, 0.0, 2.0,
                  r::RenderAudioFilters{0.0f, r::RenderNoiseCancellingMode::Auto, 0.0f}}));
    const auto& plain = track(t.audio, "Audio:0");
    ASSERT_EQ(plain.segments.size(), 1u);
    EXPECT_EQ(plain.segments[0]->filters,
              (r::RenderAudioFilters{-6.0f, r::RenderNoiseCancellingMode::Quality, 0.1f}));
    EXPECT_EQ(plain.segments[0]->segment_start_time, 1.0);
    EXPECT_EQ(plain.segments[0]->segment_end_time, 3.0);
}

TEST(RenderSegmentsBuilder, MissingSceneTakeClipOrMediaCostsOnlyTheSegment) {
    struct Case {
        SceneTimelineSegmentKind kind;
        std::string message;
    };
    SceneTimelineSegmentKind::VideoClip no_scene = video("cam", {}).as_video_clip();
    no_scene.scene_id = "elsewhere";
    const Case cases[] = {
        {SceneTimelineSegmentKind(no_scene), "Scene 'elsewhere' not found. Skipping segment."},
        {video("cam", {}, 0.0, {}, "nope"),
         "Take 'nope' not found in scene 's'. Skipping segment."},
        {video("lost", {}), "Clip 'lost' not found in take 't'. Skipping segment."},
        {video("gone", {}), "Media 'm-gone' not found"},
    };
    for (const auto& c : cases) {
        log::LogCapture capture;
        auto built = build_render_segments(project_with({segment("x", 0.0, 1.0, c.kind)}), false);
        ASSERT_TRUE(built.ok());
        const auto& t = built.value().timeline;
        // The lane keeps its (now empty) track.
        ASSERT_EQ(t.video.size(), 1u);
        EXPECT_EQ(t.video[0]->id, "Video:0");
        EXPECT_TRUE(t.video[0]->segments.empty());
        ASSERT_EQ(capture.lines().size(), 1u) << c.message;
        EXPECT_EQ(capture.lines()[0].level, log::Level::Error);
        EXPECT_EQ(capture.lines()[0].target, kTarget);
        EXPECT_EQ(capture.lines()[0].message, c.message);
    }
}

// Lanes as the resolver never makes them (overlaps, a wrong kind), fed to the conversion step.
TEST(RenderSegmentsBuilder, OrderCheckReportsAndKeepsComparingWithTheLastKeptSegment) {
    log::LogCapture capture;
    const store::Project p = project_with({
        segment("first", 0.0, 1.0, video("cam", store::VideoContentKind::Camera)),
        segment("second", 0.0, 1.0, video("cam", store::VideoContentKind::Camera)),
        segment("skipped", 0.0, 1.0, video("lost", store::VideoContentKind::Camera)),
        segment("third", 0.0, 1.0, video("cam", store::VideoContentKind::Camera)),
        segment("sound", 0.0, 1.0, audio("mic", std::nullopt)),
    });
    const auto& segs = p.scenes.get("s")->timeline.segments;
    const store::Scene* scene = p.scenes.get("s");
    const auto placed = [&](const char* id, store::Ticks a, store::Ticks b) {
        return store::AbsoluteSegment{segs.get(id), scene, a, b};
    };
    store::ResolvedProjectTimeline resolved;
    resolved.video_tracks.push_back(
        {store::VideoContentKind::Camera,
         {{placed("first", 0, 20000), placed("second", 15000, 30000),
           placed("skipped", 25000, 50000), placed("third", 40000, 60000)}}});
    resolved.audio_tracks.push_back({std::nullopt, {{placed("first", 0, 10000)}}});
    resolved.duration = 60000;

    const RenderSegments built = render_segments_from_resolved(p, resolved, false);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].message,
              "Segment second has a start time 1.5s that is less than the previous segment's end "
              "time 2s");
    EXPECT_EQ(lines[1].message,
              "Segment skipped has a start time 2.5s that is less than the previous segment's "
              "end time 3s");
    EXPECT_EQ(lines[2].message, "Clip 'lost' not found in take 't'. Skipping segment.");
    // "third" starts at 4 s, after "second" (the last kept) ends at 3 s, though before the
    // skipped segment's end: no report.
    EXPECT_EQ(lines[3].message.rfind("Unexpected segment kind during video layer generation "
                                     "VideoClip { scene_id: \"s\"",
                                     0),
              0u)
        << lines[3].message;
    for (const auto& line : lines) EXPECT_EQ(line.level, log::Level::Error);

    ASSERT_EQ(built.timeline.video.size(), 1u);
    const auto& lane = built.timeline.video[0]->segments;
    ASSERT_EQ(lane.size(), 3u);
    EXPECT_EQ(lane[1]->segment_start_time, 1.5);
    EXPECT_EQ(lane[1]->segment_end_time, 3.0);
    EXPECT_EQ(lane[2]->segment_start_time, 4.0);
    ASSERT_EQ(built.timeline.audio.size(), 1u);
    EXPECT_EQ(built.timeline.audio[0]->id, "Audio:0");
    EXPECT_TRUE(built.timeline.audio[0]->segments.empty());
    EXPECT_DOUBLE_EQ(built.duration, 6.0);
}

// Segments are made in blocks of several at once; a long lane spans many blocks, keeps every
// segment in order, and a segment kept after the timeline is gone still holds its values.
TEST(RenderSegmentsBuilder, LongLaneKeepsEverySegmentAndSegmentsOutliveTheTimeline) {
    std::vector<SceneTimelineSegment> segments;
    for (int i = 0; i < 150; ++i) {
        segments.push_back(segment("v" + std::to_string(i), i, 1.0,
                                   video("cam", store::VideoContentKind::Camera, 0.5)));
    }
    std::optional<model::Shared<r::VideoSegment>> kept;
    {
        auto built = build_render_segments(project_with(std::move(segments)), false);
        ASSERT_TRUE(built.ok()) << built.error().message();
        const auto& lane = track(built.value().timeline.video, "Camera:0").segments;
        ASSERT_EQ(lane.size(), 150u);
        for (std::size_t i = 0; i < lane.size(); ++i) {
            EXPECT_EQ(lane[i]->segment_start_time, double(i)) << i;
            if (i > 0) EXPECT_NE(&*lane[i], &*lane[i - 1]);
        }
        kept = lane[131];
    }
    EXPECT_EQ(**kept, (r::VideoSegment{r::VideoSegmentKind(r::VideoSegmentKind::Video{
                                           "/rec/cam.mp4", "/rec/cam.cursor", true}),
                                       1.5, 131.0, 132.0, false}));
}

TEST(RenderSegmentsBuilder, BackgroundChannelsAreClampedNotWrapped) {
    const store::Project p = project_with({});
    store::ResolvedProjectTimeline resolved;
    resolved.backgrounds.push_back(
        {nullptr, 0, 10000,
         store::BackgroundKind(store::BackgroundKind::Solid{store::RgbColor{256, -1, 128}})});
    resolved.backgrounds.push_back({nullptr, 10000, 25000,
                                    store::BackgroundKind(store::BackgroundKind::Gradient{
                                        store::RgbColor{1, 2, 3}, store::RgbColor{1000, 255, 0}})});
    const auto built = render_segments_from_resolved(p, resolved, false);
    const auto& segments = built.timeline.background->segments;
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(
        *segments[0],
        (r::RenderBackgroundSegment{
            r::RenderBackgroundKind(r::RenderBackgroundKind::Solid{{255, 0, 128}}), 0.0, 1.0}));
    EXPECT_EQ(*segments[1],
              (r::RenderBackgroundSegment{r::RenderBackgroundKind(r::RenderBackgroundKind::Gradient{
                                              {1, 2, 3}, {255, 255, 0}}),
                                          1.0, 2.5}));
}

TEST(RenderSegmentsBuilder, ZoomSegmentsAndTheirDefaults) {
    store::ScreenZoom cursor{2.5,
                             store::ScreenZoomFocusPoint(store::ScreenZoomFocusPoint::Cursor{})};
    store::ScreenZoom position{std::nullopt, store::ScreenZoomFocusPoint(
                                                 store::ScreenZoomFocusPoint::Position{0.25, 0.1})};
    const store::Project p = project_with({
        segment("screen", 0.0, 10.0, video("cam", store::VideoContentKind::Screen)),
        segment("z-none", 0.0, 1.0, zoom(std::nullopt)),
        segment("z-default", 1.0, 1.0, zoom(store::ScreenZoom{})),
        segment("z-cursor", 3.0, 1.0, zoom(cursor)),
        segment("z-position", 5.0, 1.0, zoom(position)),
    });
    auto built = build_render_segments(p, false);
    ASSERT_TRUE(built.ok());
    const auto& zooms = built.value().timeline.screen_zoom->segments;
    ASSERT_EQ(zooms.size(), 3u);
    EXPECT_EQ(*zooms[0], (r::RenderZoomSegment{1.0, 2.0, 1.0f, std::nullopt}));
    EXPECT_EQ(*zooms[1], (r::RenderZoomSegment{3.0, 4.0, 2.5f, std::nullopt}));
    EXPECT_EQ(*zooms[2], (r::RenderZoomSegment{5.0, 6.0, 1.0f, r::RenderFocusPoint{0.25f, 0.1f}}));
}

TEST(RenderSegmentsBuilder, LayoutsConvertAndSelectedTransitionsAreSuppressed) {
    using LK = store::LayoutKind;
    const auto screen = source(store::VideoContentKind::Screen, 0);
    const auto camera = source(store::VideoContentKind::Camera, 0);
    store::Project p = project_with({
        segment("screen", 0.0, 6.0, video("cam", store::VideoContentKind::Screen)),
        segment("camera", 0.0, 6.0, video("cam", store::VideoContentKind::Camera)),
        segment("l-corner", 0.0, 2.0, layout(LK(LK::Corner{screen, camera}))),
        segment("l-side", 2.0, 2.0, layout(LK(LK::Side{screen, camera}))),
        segment("l-full", 4.0, 2.0, layout(LK(LK::Fullscreen{camera}))),
    });
    p.timeline_selection.push_back(store::TimelineSelection{"s", "l-side"});

    const auto kinds_and_transitions = [&](bool suppress) {
        auto built = build_render_segments(p, suppress);
        EXPECT_TRUE(built.ok());
        std::vector<std::pair<std::string, bool>> out;
        for (const auto& s : built.value().timeline.layout->segments)
            out.emplace_back(s->kind ? r::format_render_layout_kind(*s->kind) : "none",
                             s->transition);
        return out;
    };
    const std::string corner =
        "Corner { main_layer: Some(\"Screen:0\"), corner_layer: Some(\"Camera:0\"), corner: "
        "BottomRight }";
    const std::string side =
        "Side { main_layer: Some(\"Screen:0\"), side_layer: Some(\"Camera:0\"), side_position: "
        "After }";
    const std::string full = "Fullscreen { layer: Some(\"Camera:0\") }";
    using V = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(kinds_and_transitions(false), (V{{corner, true}, {side, true}, {full, true}}));
    EXPECT_EQ(kinds_and_transitions(true), (V{{corner, true}, {side, false}, {full, true}}));
}

TEST(RenderSegmentsBuilder, ProjectWithoutScenesGivesEmptyTracks) {
    auto built = build_render_segments(golden_project(), true);
    ASSERT_TRUE(built.ok());
    EXPECT_TRUE(built.value().timeline.video.empty());
    EXPECT_TRUE(built.value().timeline.audio.empty());
    EXPECT_EQ(built.value().duration, 0.0);
}

TEST(RenderLayoutConversion, StoreLayoutsBecomeRenderLayouts) {
    using LK = store::LayoutKind;
    using K = r::RenderLayoutKind;
    const auto screen = source(store::VideoContentKind::Screen, 0);
    const auto video3 = source(std::nullopt, 3);
    EXPECT_EQ(to_render_layout_kind(std::nullopt), std::nullopt);
    EXPECT_EQ(to_render_layout_kind(LK(LK::Fullscreen{video3})), K(K::Fullscreen{"Video:3"}));
    EXPECT_EQ(to_render_layout_kind(LK(LK::Corner{screen, video3})),
              K(K::Corner{"Screen:0", "Video:3", r::LayoutCorner::BottomRight}));
    EXPECT_EQ(to_render_layout_kind(LK(LK::Side{video3, screen})),
              K(K::Side{"Video:3", "Screen:0", r::SidePosition::After}));

    std::vector<store::CustomLayoutSource> sources{
        {source(std::nullopt, 2), 0.1, 0.2, 0.3, 0.4, 0.05, std::nullopt, std::nullopt},
        {source(store::VideoContentKind::Camera, 1), 1.5, -0.5, 1.0, 1.0, 0.0, true, true},
    };
    const std::vector<r::RenderLayoutLayer> want{
        {"Video:2", 0.1f, 0.2f, 0.3f, 0.4f, 0.05f, false, false},
        {"Camera:1", 1.5f, -0.5f, 1.0f, 1.0f, 0.0f, true, true},
    };
    EXPECT_EQ(build_custom_render_layers(sources), want);
    EXPECT_TRUE(build_custom_render_layers({}).empty());
    EXPECT_EQ(to_render_layout_kind(LK(LK::Custom{sources})), K(K::Custom{want}));
}

TEST(VideoSegmentKindEquality, SameVariantAndEqualFields) {
    using VK = r::VideoSegmentKind;
    const VK video(VK::Video{"/a", "/c", false});
    struct Case {
        VK a, b;
        bool equal;
    } cases[] = {
        {video, VK(VK::Video{"/a", "/c", false}), true},
        {video, VK(VK::Video{"/a", "/c", true}), false},
        {video, VK(VK::Video{"/a", std::nullopt, false}), false},
        {video, VK(VK::Video{"/b", "/c", false}), false},
        {VK(VK::Video{}), VK(VK::Video{}), true},
        {VK(VK::Image{"/a"}), VK(VK::Video{"/a", std::nullopt, false}), false},
        {VK(VK::Image{"/a"}), VK(VK::Image{"/a"}), true},
        {VK(VK::Image{}), VK(VK::Image{}), true},
        {VK(VK::Image{}), VK(VK::Image{"/a"}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equal_video_segment_kinds(c.a, c.b), c.equal)
            << r::debug_text(c.a) << " vs " << r::debug_text(c.b);
    }
}

TEST(NoiseCancellingModelPaths, ResolvedBesideTheExecutable) {
    char pattern[] = "/tmp/velmora-models-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir(pattern);
    std::filesystem::create_directories(dir / "resources");
    const auto touch = [&](const char* name) { std::ofstream(dir / "resources" / name) << "x"; };

    auto missing = resolve_noise_cancelling_model_paths(dir);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              "Resource not found: " + (dir / "resources" / "nnnoiseless.rnn").string());

    // Without the DeepFilterNet archive its path is still handed on.
    touch("nnnoiseless.rnn");
    auto found = resolve_noise_cancelling_model_paths(dir);
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_EQ(found.value().deepfilternet, dir / "resources" / "deepfilternet.tar.gz");
    EXPECT_EQ(found.value().nnnoiseless, dir / "resources" / "nnnoiseless.rnn");

    touch("deepfilternet.tar.gz");
    found = resolve_noise_cancelling_model_paths(dir);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value().deepfilternet, dir / "resources" / "deepfilternet.tar.gz");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::shared::timeline::render
