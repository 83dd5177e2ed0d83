#include <gtest/gtest.h>

#include "support.hpp"
#include "tasks/dev_export_render_timeline.hpp"
#include "tasks/export_timeline.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/model/json.hpp"
#include "velmora/task/model.hpp"

namespace velmora::tasks {
namespace {

using export_test::RecordingContext;
using export_test::rt;
namespace fs = std::filesystem;
namespace st = sample::test;

store::SceneTimelineSegment clip_segment(std::string id, std::string scene, std::string clip,
                                         bool video = true) {
    store::SceneTimelineSegment s;
    s.id = std::move(id);
    s.start = 0.0;
    s.duration = 1.0;
    if (video) {
        store::SceneTimelineSegmentKind::VideoClip k;
        k.scene_id = scene;
        k.take_id = "t";
        k.clip_id = std::move(clip);
        s.kind = store::SceneTimelineSegmentKind(std::move(k));
    } else {
        store::SceneTimelineSegmentKind::AudioClip k;
        k.scene_id = scene;
        k.take_id = "t";
        k.clip_id = std::move(clip);
        s.kind = store::SceneTimelineSegmentKind(std::move(k));
    }
    return s;
}

// Scenes s1..s3 (in that order), each with take "t"; `placements` puts clip → media on a scene.
struct Builder {
    store::Project project;
    Builder() {
        project.id = "p";
        project.name = "My Demo";
        project.render_target.width = 1280;
        project.render_target.height = 720;
        for (const char* id : {"s1", "s2", "s3"}) {
            store::Scene scene;
            scene.id = id;
            scene.seq = store::LSeq{id};
            store::Take take;
            take.id = "t";
            scene.takes.insert("t", std::move(take));
            project.scenes.insert(id, std::move(scene));
        }
    }
    void source(std::string id, std::string name) {
        store::ProjectSource s;
        s.id = id;
        s.name = std::move(name);
        project.sources.insert(id, std::move(s));
    }
    void media(std::string id, std::optional<fs::path> location, std::optional<std::string> source,
               bool video = true) {
        store::Media m;
        m.id = id;
        m.tracks = {video ? store::MediaTrack::Video : store::MediaTrack::Audio};
        m.duration = 1.0;
        if (location) m.location = location->string();
        m.project_source = std::move(source);
        project.medias.insert(id, std::move(m));
    }
    void show(const std::string& scene, const std::string& media, bool video = true) {
        const std::string clip = "c-" + media + "-" + scene;
        auto* s = project.scenes.get(scene);
        s->takes.get("t")->clips.insert(clip,
                                        store::Clip{clip, media, std::nullopt, 0.0, std::nullopt});
        s->timeline.segments.insert("seg-" + clip, clip_segment("seg-" + clip, scene, clip, video));
    }
};

std::string error_of(const auto& outcome) {
    const auto* e = std::get_if<task::TaskError>(&outcome);
    return e ? e->display() : "no error";
}

std::vector<double> percentages(RecordingContext& context) {
    std::vector<double> out;
    for (const auto& u : context.updates()) {
        out.push_back(u->as<task::ExportTimelineTaskUpdate>()->as_progress().percentage);
    }
    return out;
}

TEST(ExportTimelineTask, CopiesUnderSceneAndSourceNamesAndWritesTheDocument) {
    log::LogCapture logs;
    st::TempDir dir;
    const auto rec = dir.path() / "rec";
    fs::create_directories(rec);
    for (const char* name : {"recording.MP4", "cam.mp4", "cam2.mp4", "noext"})
        std::ofstream(rec / name) << name;
    Builder b;
    b.source("src-scr", "Screen Capture");
    b.source("src-cam", "Cam: 1/2");
    b.media("m-scr", rec / "recording.MP4", "src-scr");
    b.media("m-cam", rec / "cam.mp4", "src-cam");
    b.media("m-cam2", rec / "cam2.mp4", "src-cam");  // same scene and source: a second name
    b.media("m-gone-source", rec / "cam.mp4", "deleted");
    b.media("m-noloc", std::nullopt, "src-cam");
    b.media("m-noext", rec / "noext", "src-cam", false);
    b.show("s1", "m-scr");
    b.show("s3", "m-scr");
    b.show("s2", "m-cam");
    b.show("s2", "m-cam2");
    b.show("s2", "m-gone-source");
    b.show("s1", "m-noloc");
    b.show("s1", "m-noext", false);
    fs::create_directories(dir.path() / "out" / "My_Demo");  // taken: a dated folder

    task::ExportTimelineTaskArgs args{b.project, (dir.path() / "out").string()};
    auto context = std::make_shared<RecordingContext>();
    auto outcome = rt().block_on(run_export_timeline_task(args, context));
    ASSERT_EQ(error_of(outcome), "no error");
    const fs::path export_dir = std::get<task::ExportTimelineTaskResult>(outcome).export_dir;
    EXPECT_EQ(export_dir.parent_path(), dir.path() / "out");
    EXPECT_EQ(export_dir.filename().string().rfind("My_Demo_", 0), 0u);

    std::set<std::string> copied;
    for (const auto& e : fs::directory_iterator(export_dir / "medias"))
        copied.insert(e.path().filename().string());
    EXPECT_EQ(copied, (std::set<std::string>{"S1-3_Screen_Capture.MP4", "S2_Cam_12.mp4",
                                             "S2_Cam_12_2.mp4", "S2_Source.mp4"}));
    EXPECT_TRUE(logs.contains(log::Level::Warn, "project source not found: Some(\"deleted\")"));
    EXPECT_TRUE(logs.contains(log::Level::Warn, "media has no location: \"m-noloc\""));
    EXPECT_TRUE(logs.contains(log::Level::Warn, "media has no extension: \"m-noext\""));
    // Six used media, four copied: a share of 0.5 / 6 per copy, then 0.8.
    const auto p = percentages(*context);
    ASSERT_EQ(p.size(), 5u);
    EXPECT_DOUBLE_EQ(p.back(), 0.8);
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        EXPECT_GT(p[i], 0.0);
        EXPECT_LE(p[i], 0.5);
        // Each is (k + 1) / 6 × 0.5 for some k.
        const double k = p[i] * 12.0 - 1.0;
        EXPECT_NEAR(k, std::round(k), 1e-9);
    }
    // The document points each clip at its own copy.
    std::ifstream in(export_dir / "project.xml");
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(xml.find("/medias/S2_Cam_12_2.mp4</pathurl>"), std::string::npos);
    EXPECT_NE(xml.find("/medias/S2_Cam_12.mp4</pathurl>"), std::string::npos);
    EXPECT_NE(xml.find("/rec/noext</pathurl>"), std::string::npos);  // not copied, still exported
    EXPECT_EQ(st::command_output("xmllint --noout '" + (export_dir / "project.xml").string() +
                                 "' 2>&1; echo $?"),
              "0\n");
}

TEST(ExportTimelineTask, EmptyTimelineAndAFailedCopy) {
    st::TempDir dir;
    Builder b;
    auto context = std::make_shared<RecordingContext>();
    auto outcome = rt().block_on(run_export_timeline_task(
        task::ExportTimelineTaskArgs{b.project, dir.path().string()}, context));
    ASSERT_EQ(error_of(outcome), "no error");
    EXPECT_EQ(percentages(*context), std::vector<double>{0.8});
    const fs::path export_dir = std::get<task::ExportTimelineTaskResult>(outcome).export_dir;
    EXPECT_TRUE(fs::is_empty(export_dir / "medias"));
    EXPECT_TRUE(fs::exists(export_dir / "project.xml"));

    Builder broken;
    broken.source("src", "Screen");
    broken.media("m", dir.path() / "missing.mp4", "src");
    broken.show("s1", "m");
    auto failed = rt().block_on(
        run_export_timeline_task(task::ExportTimelineTaskArgs{broken.project, dir.path().string()},
                                 std::make_shared<RecordingContext>()));
    EXPECT_EQ(error_of(failed).rfind("other ", 0), 0u);
    EXPECT_NE(error_of(failed).find("No such file or directory"), std::string::npos);
}

TEST(DevExportRenderTimelineTask, WritesThePrettyDocumentAndReplacesTheFile) {
    st::TempDir dir;
    const auto out = dir.path() / "rt.json";
    std::ofstream(out) << std::string(5000, 'x');
    task::DevExportRenderTimelineTaskArgs args;
    args.project.id = "p";
    args.output_path = out.string();
    auto context = std::make_shared<RecordingContext>();
    auto outcome = rt().block_on(run_dev_export_render_timeline_task(args, context));
    ASSERT_EQ(error_of(outcome), "no error");
    EXPECT_TRUE(context->updates().empty());
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
              "{\n  \"layout\": {\n    \"segments\": []\n  },\n  \"background\": {\n"
              "    \"segments\": []\n  },\n  \"video\": [],\n  \"audio\": [],\n"
              "  \"screen_zoom\": {\n    \"segments\": []\n  }\n}");

    // Value forms: 1.0 for a whole f32, 0.1 for an f32 ratio, null for absent parts.
    render::RenderTimeline timeline;
    render::RenderAudioTrack audio;
    audio.id = "a0";
    audio.segments.push_back(model::Shared<render::RenderAudioSegment>(render::RenderAudioSegment{
        std::nullopt, 0.5, 0.0, 2.0,
        render::RenderAudioFilters{1.0f, render::RenderNoiseCancellingMode::Auto, 0.1f}}));
    timeline.audio.push_back(model::Shared<render::RenderAudioTrack>(std::move(audio)));
    const std::string doc = render_timeline_document(timeline);
    EXPECT_NE(doc.find("      \"segments\": [\n        {\n          \"path\": null,\n"
                       "          \"media_start_time\": 0.5,\n"
                       "          \"segment_start_time\": 0.0,\n"
                       "          \"segment_end_time\": 2.0,\n"
                       "          \"filters\": {\n            \"volume\": 1.0,\n"
                       "            \"noise_cancelling_mode\": \"Auto\",\n"
                       "            \"noise_cancelling_strength\": 0.1\n"),
              std::string::npos)
        << doc;

    args.output_path = (dir.path() / "no" / "rt.json").string();
    auto failed = rt().block_on(run_dev_export_render_timeline_task(args, context));
    EXPECT_EQ(error_of(failed).rfind("other Failed to write timeline to file: ", 0), 0u);
}

}  // namespace
}  // namespace velmora::tasks
