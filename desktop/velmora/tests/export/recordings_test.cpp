#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support.hpp"
#include "tasks/export_recordings.hpp"
#include "velmora/task/model.hpp"

namespace velmora::tasks {
namespace {

using export_test::RecordingContext;
using export_test::rt;
namespace st = sample::test;

// Scenes by seq; each take's clips by id. A clip names its media; medias carry tracks, a
// location (or not) and a source.
struct Builder {
    store::Project project;
    Builder() { project.id = "p", project.name = "Rec: One"; }
    void source(std::string id, std::string name, store::SourceKind kind) {
        store::ProjectSource s;
        s.id = id;
        s.name = std::move(name);
        s.kind = std::move(kind);
        project.sources.insert(id, std::move(s));
    }
    void media(std::string id, std::vector<store::MediaTrack> tracks,
               std::optional<std::string> source, bool located = true) {
        store::Media m;
        m.id = id;
        m.tracks = std::move(tracks);
        if (located) m.location = "/rec/" + id;
        m.project_source = std::move(source);
        project.medias.insert(id, std::move(m));
    }
    void scene(std::string id, std::string seq) {
        store::Scene s;
        s.id = id;
        s.seq = store::LSeq{std::move(seq)};
        project.scenes.insert(id, std::move(s));
    }
    void take(const std::string& scene, std::string id, double started_at,
              std::vector<std::pair<std::string, std::string>> clips, bool on_timeline) {
        store::Take t;
        t.id = id;
        t.started_at = started_at;
        for (auto& [clip, media] : clips)
            t.clips.insert(clip, store::Clip{clip, media, std::nullopt, 0.5, std::nullopt});
        auto* s = project.scenes.get(scene);
        if (on_timeline) {
            store::SceneTimelineSegment seg;
            seg.id = "seg-" + id;
            store::SceneTimelineSegmentKind::AudioClip k;
            k.scene_id = scene;
            k.take_id = id;
            k.clip_id = clips.empty() ? "" : clips[0].first;
            seg.kind = store::SceneTimelineSegmentKind(std::move(k));
            s->timeline.segments.insert(seg.id, seg);
        }
        s->takes.insert(id, std::move(t));
    }
};

std::vector<std::string> names(const store::Project& project, bool merge) {
    std::vector<std::string> out;
    for (const auto& g : build_export_groups(project, merge)) {
        std::string line = export_group_file_name(g);
        line += g.video ? " v=" + g.video->path.string() : "";
        line += g.audio ? " a=" + g.audio->path.string() : "";
        out.push_back(line);
    }
    return out;
}

Builder studio() {
    Builder b;
    b.source("cam", "Camera", store::SourceKind::Camera{});
    b.source("scr", "Screen", store::SourceKind::Screen{false});
    b.source("mic", "My Mic: 2", store::SourceKind::Microphone{});
    b.media("m-cam", {store::MediaTrack::Video}, "cam");
    b.media("m-scr", {store::MediaTrack::Video}, "scr");
    b.media("m-mic", {store::MediaTrack::Audio}, "mic");
    b.media("m-orphan", {store::MediaTrack::Video}, std::nullopt);
    b.scene("s-a", "a");
    b.scene("s-b", "b");
    b.scene("s-c", "c");
    return b;
}

TEST(ExportRecordingsGroups, NumbersFollowSceneOrderAndStartTimes) {
    Builder b = studio();
    // Scene a: take 10 on the timeline, take 5 not (still T1).
    b.take("s-a", "late", 10.0, {{"c1", "m-mic"}}, true);
    b.take("s-a", "early", 5.0, {{"c2", "m-mic"}}, false);
    // Scene b yields nothing but counts; scene c's take is T1.
    b.take("s-c", "only", 1.0, {{"c3", "m-cam"}, {"c4", "m-orphan"}}, true);
    EXPECT_EQ(names(b.project, false), (std::vector<std::string>{"S1_T2_My_Mic_2.wav a=/rec/m-mic",
                                                                 "S3_T1_Camera.mp4 v=/rec/m-cam"}));
}

TEST(ExportRecordingsGroups, MergingPairsCameraOrVideoWithMicrophone) {
    Builder b = studio();
    b.take("s-a", "t", 0.0, {{"c1", "m-scr"}, {"c2", "m-cam"}, {"c3", "m-mic"}}, true);
    EXPECT_EQ(names(b.project, true),
              (std::vector<std::string>{"S1_T1_Camera_My_Mic_2.mp4 v=/rec/m-cam a=/rec/m-mic",
                                        "S1_T1_Screen.mp4 v=/rec/m-scr"}));
    EXPECT_EQ(
        names(b.project, false),
        (std::vector<std::string>{"S1_T1_Screen.mp4 v=/rec/m-scr", "S1_T1_Camera.mp4 v=/rec/m-cam",
                                  "S1_T1_My_Mic_2.wav a=/rec/m-mic"}));

    Builder no_camera = studio();
    no_camera.take("s-a", "t", 0.0, {{"c1", "m-scr"}, {"c3", "m-mic"}}, true);
    EXPECT_EQ(names(no_camera.project, true),
              (std::vector<std::string>{"S1_T1_Screen_My_Mic_2.mp4 v=/rec/m-scr a=/rec/m-mic"}));

    Builder unlocated = studio();
    unlocated.media("m-mic", {store::MediaTrack::Audio}, "mic", false);
    unlocated.take("s-a", "t", 0.0, {{"c2", "m-cam"}, {"c3", "m-mic"}}, true);
    EXPECT_EQ(names(unlocated.project, true),
              (std::vector<std::string>{"S1_T1_Camera.mp4 v=/rec/m-cam"}));

    Builder both = studio();
    both.source("odd", ":*?", store::SourceKind::Microphone{});
    both.media("m-both", {store::MediaTrack::Video, store::MediaTrack::Audio}, "scr");
    both.media("m-odd", {store::MediaTrack::Audio}, "odd");
    both.take("s-a", "t", 0.0, {{"c1", "m-both"}, {"c2", "m-odd"}}, true);
    EXPECT_EQ(names(both.project, false),
              (std::vector<std::string>{"S1_T1_Screen.mp4 v=/rec/m-both a=/rec/m-both",
                                        "S1_T1_.wav a=/rec/m-odd"}));
}

TEST(ExportRecordingsTask, EmptyProjectGetsItsDirectoryAndNoUpdate) {
    st::TempDir dir;
    Builder b = studio();
    auto context = std::make_shared<RecordingContext>();
    task::ExportRecordingsTaskArgs args;
    args.project = b.project;
    args.output_dir = dir.path().string();
    auto outcome = rt().block_on(run_export_recordings_task(args, context));
    ASSERT_TRUE(std::holds_alternative<task::ExportRecordingsTaskResult>(outcome));
    const std::filesystem::path out =
        std::get<task::ExportRecordingsTaskResult>(outcome).export_dir;
    EXPECT_EQ(out, dir.path() / "Rec_One");
    EXPECT_TRUE(std::filesystem::is_empty(out));
    EXPECT_TRUE(context->updates().empty());

    // A media with neither track fails the whole export.
    b.media("m-none", {}, "cam");
    b.take("s-a", "t", 0.0, {{"c1", "m-none"}}, true);
    args.project = b.project;
    auto failed = rt().block_on(run_export_recordings_task(args, context));
    ASSERT_TRUE(std::holds_alternative<task::TaskError>(failed));
    EXPECT_EQ(std::get<task::TaskError>(failed).display(),
              "other At least one of audio or video must be enabled");
}

// Two takes, one recording each, made by ffmpeg. The cancel comes with the second group's first
// progress value: its mux stops (the forwarder drops its receiver) and its partial file goes,
// while the first group's finished file stays.
TEST(ExportRecordingsTask, ACancelStopsTheRunningGroupAndKeepsFinishedFiles) {
    st::TempDir dir;
    const std::filesystem::path in = dir.path() / "in";
    std::filesystem::create_directories(in);
    // The second recording is long, so that its mux is still running when the cancel lands.
    for (auto [name, seconds] : {std::pair{"cam.mp4", 2}, std::pair{"scr.mp4", 120}}) {
        const std::string command =
            "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=320x240:rate=30:duration=" +
            std::to_string(seconds) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
            (in / name).string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    Builder b = studio();
    b.project.medias.get("m-cam")->location = (in / "cam.mp4").string();
    b.project.medias.get("m-scr")->location = (in / "scr.mp4").string();
    b.take("s-a", "t1", 0.0, {{"c1", "m-cam"}}, true);
    b.take("s-a", "t2", 1.0, {{"c2", "m-scr"}}, true);

    auto context = std::make_shared<RecordingContext>();
    RecordingContext* raw = context.get();
    context->on_update = [raw] {
        const auto last = raw->updates().back();
        if (last->as<task::ExportRecordingsTaskUpdate>()->as_progress().percentage >= 0.5)
            raw->token.cancel();
    };
    task::ExportRecordingsTaskArgs args;
    args.project = b.project;
    args.output_dir = dir.path().string();
    auto outcome = rt().block_on(run_export_recordings_task(args, context));
    ASSERT_TRUE(std::holds_alternative<task::TaskError>(outcome));
    EXPECT_EQ(std::get<task::TaskError>(outcome).display(), "cancelled");
    const std::filesystem::path out = dir.path() / "Rec_One";
    EXPECT_GT(std::filesystem::file_size(out / "S1_T1_Camera.mp4"), 0u);
    EXPECT_FALSE(std::filesystem::exists(out / "S1_T2_Screen.mp4"));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out))
        files += !entry.is_directory();
    EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace velmora::tasks
