// Screen zoom hints from a project in the store and the cursor recordings beside its medias.

#include <unistd.h>

#include "support.hpp"
#include "velmora/capture/cursor_recording.hpp"
#include "velmora/store/sequence.hpp"

namespace velmora::command_actor {
namespace {

using testing::Fixture;
using testing::message_of;

// (press, release) times in seconds.
void write_cursor(const std::filesystem::path& path,
                  const std::vector<std::pair<double, double>>& presses) {
    auto writer = capture::create_cursor_recording(path);
    ASSERT_TRUE(writer.ok());
    auto at = [](double seconds, capture::CursorEventKind kind) {
        capture::CursorEvent e;
        e.time = time::Time{static_cast<std::int64_t>(seconds * 1000 + 0.5), 1000};
        e.kind = kind;
        return e;
    };
    for (auto [down, up] : presses) {
        ASSERT_TRUE(
            capture::encode_cursor_event(*writer, at(down, capture::CursorEventKind::Pressed))
                .ok());
        ASSERT_TRUE(
            capture::encode_cursor_event(*writer, at(up, capture::CursorEventKind::Released)).ok());
    }
}

// Project "p": scene "s" with one screen segment at 5 s for 10 s, its clip 2 s into media "m"
// and 1 s into the clip, so that the segment shows media time 3 s to 13 s.
store::Project worked_project(std::optional<std::string> cursor) {
    store::Project project = project_actor::empty_project();
    project.id = "p";
    project.scenes = {};
    store::Media media;
    media.id = "m";
    media.tracks = {store::MediaTrack::Video};
    media.status = store::MediaStatus::Ready{};
    media.cursor_tracking_location = std::move(cursor);
    media.duration = 60;
    project.medias.insert_or_assign("m", media);
    store::Clip clip;
    clip.id = "c";
    clip.media = "m";
    clip.media_track = store::MediaTrack::Video;
    clip.start_offset = 2;
    store::Take take;
    take.id = "t";
    take.clips.insert_or_assign("c", clip);
    store::Scene scene;
    scene.id = "s";
    scene.seq = store::first_key();
    scene.takes.insert_or_assign("t", take);
    store::SceneTimelineSegmentKind::VideoClip video;
    video.scene_id = "s";
    video.take_id = "t";
    video.clip_id = "c";
    video.clip_start = 1;
    video.content_kind = store::VideoContentKind::Screen;
    store::SceneTimelineSegment segment;
    segment.id = "g";
    segment.start = 5;
    segment.duration = 10;
    segment.kind = video;
    scene.timeline.segments.insert_or_assign("g", segment);
    project.scenes.insert_or_assign("s", scene);
    return project;
}

struct ZoomFixture : Fixture {
    std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                ("velmora-zoom-hints-" + std::to_string(::getpid()));
    ZoomFixture() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~ZoomFixture() { std::filesystem::remove_all(dir); }
    void put(store::Project project) {
        auto guard = manager->clone_store_view().lock().blocking_write();
        const std::string id = project.id;
        (*guard).root.projects.insert_or_assign(id, std::move(project));
    }
    Status hints(std::optional<store::TimelineRange> range = std::nullopt,
                 std::string project = "p") {
        return rt.block_on(handle_project_timeline_screen_zoom_hints_request(
            std::move(project), std::move(range), 11, manager->clone_store_view(),
            commands.sender));
    }
    std::vector<std::pair<double, double>> sent_hints() {
        auto sent = this->sent();
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty()) return {};
        EXPECT_EQ(sent[0].interaction, 11u);
        EXPECT_EQ(sent[0].scope->as_project().project_id, "p");
        std::vector<std::pair<double, double>> out;
        for (const auto& h : sent[0].kind.as_project_timeline_screen_zoom_apply_hints().hints) {
            EXPECT_EQ(h.screen_zoom.zoom_factor, 1.5);
            out.emplace_back(h.range.start.as_absolute().project_time,
                             h.range.end.as_absolute().project_time);
        }
        return out;
    }
};

TEST(ZoomHints, TheWorkedExample) {
    ZoomFixture f;
    write_cursor(f.dir / "m.cursor", {{4, 4.5}, {4.55, 4.75}, {20, 21}});
    f.put(worked_project((f.dir / "m.cursor").string()));
    ASSERT_TRUE(f.hints().ok());
    auto hints = f.sent_hints();
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_NEAR(hints[0].first, 5.0, 1e-9);
    EXPECT_NEAR(hints[0].second, 8.55, 1e-9);
}

TEST(ZoomHints, RangesNoCursorAndMissingProjects) {
    ZoomFixture f;
    write_cursor(f.dir / "m.cursor", {{4, 4.5}, {4.55, 4.75}});
    f.put(worked_project((f.dir / "m.cursor").string()));
    using P = store::TimelinePosition;
    // Cut at the range's start; an end past the timeline is capped.
    ASSERT_TRUE(f.hints(store::TimelineRange{P::make_absolute({6.0}), P::make_absolute({99.0}),
                                             std::nullopt})
                    .ok());
    auto cut = f.sent_hints();
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_NEAR(cut[0].first, 6.0, 1e-9);
    EXPECT_NEAR(cut[0].second, 8.55, 1e-9);
    // A range naming a scene that is gone fails; nothing is sent.
    Status gone = f.hints(store::TimelineRange{P::make_relative({"deleted", 0.0}),
                                               P::make_absolute({9.0}), std::nullopt});
    EXPECT_EQ(message_of(gone).rfind("Scene not found ", 0), 0u) << message_of(gone);
    EXPECT_TRUE(f.sent().empty());
    // Without a cursor recording: an empty list is still sent.
    f.put(worked_project(std::nullopt));
    ASSERT_TRUE(f.hints().ok());
    EXPECT_TRUE(f.sent_hints().empty());
    // An unknown project ends quietly with its own log line.
    log::LogCapture logs;
    ASSERT_TRUE(f.hints(std::nullopt, "q").ok());
    EXPECT_TRUE(f.sent().empty());
    EXPECT_TRUE(logs.contains(log::Level::Error,
                              "Project not found for screen zoom hints command, aborting: q"));
}

}  // namespace
}  // namespace velmora::command_actor
