#include <gtest/gtest.h>

#include "velmora/export_timeline_adapter/adapter.hpp"
#include "velmora/log/capture.hpp"

namespace velmora::export_timeline_adapter {
namespace {

using store::SceneTimelineSegment;
using store::SceneTimelineSegmentKind;

SceneTimelineSegment segment(std::string id, double start, double duration,
                             SceneTimelineSegmentKind kind, std::optional<std::string> group = {}) {
    SceneTimelineSegment s;
    s.id = std::move(id);
    s.start = start;
    s.duration = duration;
    s.kind = std::move(kind);
    s.group = std::move(group);
    return s;
}

SceneTimelineSegmentKind video(std::string clip, std::optional<store::VideoContentKind> content,
                               double clip_start = 0.0) {
    SceneTimelineSegmentKind::VideoClip k;
    k.scene_id = "s";
    k.take_id = "t";
    k.clip_id = std::move(clip);
    k.clip_start = clip_start;
    k.content_kind = content;
    return SceneTimelineSegmentKind(std::move(k));
}

SceneTimelineSegmentKind audio(std::string clip, double clip_start = 0.0) {
    SceneTimelineSegmentKind::AudioClip k;
    k.scene_id = "s";
    k.take_id = "t";
    k.clip_id = std::move(clip);
    k.clip_start = clip_start;
    k.content_kind = store::AudioContentKind::Microphone;
    return SceneTimelineSegmentKind(std::move(k));
}

store::Media media(std::string id, std::optional<std::string> location,
                   std::optional<double> duration) {
    store::Media m;
    m.id = std::move(id);
    m.location = std::move(location);
    m.duration = duration;
    return m;
}

// Scene "s", take "t": clips cam (1.5 s into m-cam), scr, mic (m-mic has no duration), free
// (no content kind), and a clip whose media is gone.
store::Project project_with(std::vector<SceneTimelineSegment> segments) {
    store::Project p;
    p.id = "p";
    p.name = "Demo";
    p.render_target.width = 1920;
    p.render_target.height = 1080;
    store::Take take;
    take.id = "t";
    for (auto [id, m, offset] : {std::tuple{"cam", "m-cam", 1.5}, std::tuple{"scr", "m-scr", 0.0},
                                 std::tuple{"mic", "m-mic", 0.0}, std::tuple{"free", "m-free", 0.0},
                                 std::tuple{"lost", "m-lost", 0.0}})
        take.clips.insert(id, store::Clip{id, m, std::nullopt, offset, std::nullopt});
    store::Scene scene;
    scene.id = "s";
    scene.seq = store::LSeq{"a"};
    scene.takes.insert("t", std::move(take));
    for (auto& s : segments) scene.timeline.segments.insert(s.id, s);
    p.scenes.insert("s", std::move(scene));
    p.medias.insert("m-cam", media("m-cam", "/rec/cam.mp4", 20.0));
    p.medias.insert("m-scr", media("m-scr", "/rec/scr.mp4", 20.0));
    p.medias.insert("m-mic", media("m-mic", "/rec/mic.wav", std::nullopt));
    p.medias.insert("m-free", media("m-free", std::nullopt, 20.0));
    return p;
}

TEST(ConvertProjectTimeline, EmptyProjectKeepsNameRateAndSize) {
    auto timeline = convert_project_timeline(project_with({}), {});
    ASSERT_TRUE(timeline.ok());
    EXPECT_EQ(timeline->name, "Demo");
    EXPECT_EQ(timeline->frame_rate, 60u);
    EXPECT_EQ(timeline->width, 1920);
    EXPECT_EQ(timeline->height, 1080);
    EXPECT_TRUE(timeline->video_tracks.empty());
    EXPECT_TRUE(timeline->audio_tracks.empty());
}

TEST(ConvertProjectTimeline, PlacesGroupsInKindOrderAndSkipsWithWarnings) {
    log::LogCapture logs;
    auto project = project_with({
        segment("a", 0.0, 4.0, video("scr", store::VideoContentKind::Screen)),
        segment("b", 1.0, 2.0, video("scr", store::VideoContentKind::Screen)),  // overlaps a
        segment("c", 1.2345, 5.5545, video("cam", store::VideoContentKind::Camera, 0.25), "g"),
        segment("d", 0.0, 3.0, video("free", std::nullopt)),  // media without location
        segment("e", 0.0, 3.0, audio("mic")),                 // media without duration
        segment("f", 3.0, 1.0, audio("lost")),                // media gone
    });
    auto timeline = convert_project_timeline(project, {});
    ASSERT_TRUE(timeline.ok());
    // No content kind, then Camera, then the two Screen tracks.
    ASSERT_EQ(timeline->video_tracks.size(), 4u);
    EXPECT_TRUE(timeline->video_tracks[0].clips.empty());
    ASSERT_EQ(timeline->video_tracks[1].clips.size(), 1u);
    const ExportClip& cam = timeline->video_tracks[1].clips[0];
    EXPECT_EQ(cam.media_path, "/rec/cam.mp4");
    EXPECT_DOUBLE_EQ(cam.media_start, 1.75);
    EXPECT_DOUBLE_EQ(cam.start, 1.2345);
    EXPECT_DOUBLE_EQ(cam.end, 6.789);
    EXPECT_DOUBLE_EQ(cam.media_duration, 20.0);
    EXPECT_EQ(cam.group, "g");
    ASSERT_EQ(timeline->video_tracks[2].clips.size(), 1u);
    ASSERT_EQ(timeline->video_tracks[3].clips.size(), 1u);
    EXPECT_DOUBLE_EQ(timeline->video_tracks[3].clips[0].start, 1.0);
    EXPECT_FALSE(timeline->video_tracks[2].clips[0].group.has_value());
    // Both audio segments are dropped; their track stays.
    ASSERT_EQ(timeline->audio_tracks.size(), 1u);
    EXPECT_TRUE(timeline->audio_tracks[0].clips.empty());
    EXPECT_TRUE(logs.contains(log::Level::Warn, "Media is not ready, skipping segment: m-free"));
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "Audio media does not have a duration, skipping segment: m-mic"));
    EXPECT_TRUE(logs.contains(log::Level::Warn, "Media not found: m-lost"));
}

TEST(ConvertProjectTimeline, RemappedMediaWinsEvenWithoutLocation) {
    log::LogCapture logs;
    auto project = project_with({
        segment("a", 0.0, 2.0, video("free", std::nullopt)),
        segment("b", 0.0, 2.0, video("cam", store::VideoContentKind::Camera)),
    });
    ConversionOptions options;
    options.remapped_medias["m-free"] = "/out/medias/S1_Free.mp4";
    EXPECT_EQ(debug_text(options),
              "ConversionOptions { remapped_medias: {\"m-free\": \"/out/medias/S1_Free.mp4\"} }");
    auto timeline = convert_project_timeline(project, options);
    ASSERT_TRUE(timeline.ok());
    ASSERT_EQ(timeline->video_tracks.size(), 2u);
    EXPECT_EQ(timeline->video_tracks[0].clips.at(0).media_path, "/out/medias/S1_Free.mp4");
    EXPECT_EQ(timeline->video_tracks[1].clips.at(0).media_path, "/rec/cam.mp4");
    EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace velmora::export_timeline_adapter
