// The import actor with the command sink and real task workers: the commands and the
// notification of each outcome, and the preparation's refusals.

#include "process/main/runtime/actors/import/import_actor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "media_jobs_harness.hpp"
#include "reporting/reporting.hpp"
#include "support.hpp"
#include "velmora/store/command_tag.hpp"
#include "velmora/store/lookup.hpp"

namespace velmora::import_actor {
namespace {

using media_jobs_testing::ffmpeg;
using media_jobs_testing::MediaJobsHarness;
using media_jobs_testing::TempDir;
using media_jobs_testing::write_file;
using store::MediaTrack;

std::string status_name(const store::MediaStatus& status) {
    switch (status.kind()) {
        case store::MediaStatus::Kind::Recording:
            return "Recording";
        case store::MediaStatus::Kind::Ready:
            return "Ready";
        case store::MediaStatus::Kind::Recovering:
            return "Recovering";
        case store::MediaStatus::Kind::Importing:
            return "Importing";
        case store::MediaStatus::Kind::Error:
            return "Error";
    }
    return "?";
}

// Product events sent meanwhile.
struct Events {
    std::mutex mutex;
    std::vector<std::string> names;
    reporting::AnalyticsSink previous;
    Events() {
        previous = reporting::set_analytics_sink(
            [this](const std::string& name, const reporting::EventProperties&) {
                std::lock_guard lock(mutex);
                names.push_back(name);
            });
    }
    ~Events() { reporting::set_analytics_sink(previous); }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return names;
    }
};

class ImportActorTest : public ::testing::Test {
protected:
    ImportActorTest() : harness({VELMORA_BINARY, dir.path(), 7, 1700000000.5}) {
        std::filesystem::create_directories(medias());
    }
    std::filesystem::path medias() const { return dir / "medias"; }

    // Starts the import and waits for its run to end.
    Result<StartedMediaImport> import(const std::filesystem::path& file, bool add_to_timeline,
                                      int cancel_after_updates = -1) {
        auto started = harness.rt().block_on(start_media_import_job(
            harness.import_handle(), file, app::MediaImportTarget{"p", "s", add_to_timeline}));
        if (!started.ok()) return started;
        if (cancel_after_updates >= 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (count_status("Importing") < static_cast<std::size_t>(cancel_after_updates) &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            auto tasks = harness.tasks();
            (void)harness.rt().block_on(tasks.cancel_task(started->request_id));
        }
        (void)started->run.blocking_join();
        wait_idle();
        return started;
    }
    // Waits until the sink has applied everything sent so far.
    void wait_idle() { harness.settle(); }

    std::size_t count_status(const std::string& kind) {
        std::size_t n = 0;
        for (const auto& c : harness.commands()) {
            if (c.kind.is_media_status_update() &&
                status_name(c.kind.as_media_status_update().status) == kind)
                ++n;
        }
        return n;
    }

    // The tags of the import's own commands (no running-task bookkeeping).
    std::vector<std::string> own_tags() {
        std::vector<std::string> out;
        for (const auto& tag : harness.tags()) {
            if (tag.rfind("running_task.", 0) != 0) out.push_back(tag);
        }
        return out;
    }

    TempDir dir;
    MediaJobsHarness harness;
    Events events;
};

// Progress commands collapsed: "media.status.update" of Importing and "notification.update"
// pairs become one "progress" entry each.
std::vector<std::string> collapse(const std::vector<store::GenericCommand>& commands) {
    std::vector<std::string> out;
    for (const auto& c : commands) {
        std::string tag(store::command_kind_tag(c.kind));
        if (tag.rfind("running_task.", 0) == 0) continue;
        if (c.kind.is_media_status_update()) {
            tag += " " + std::string(status_name(c.kind.as_media_status_update().status));
        }
        if (tag == "media.status.update Importing" || tag == "notification.update") {
            if (!out.empty() && out.back() == "progress") continue;
            if (tag == "media.status.update Importing")
                tag = "progress";
            else if (!out.empty() && out.back() == "progress")
                continue;
        }
        out.push_back(tag);
    }
    return out;
}

TEST_F(ImportActorTest, OutcomesAsCommandsTakesAndNotifications) {
    ASSERT_TRUE(
        ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i "
               "sine=duration=1 -shortest -c:v libx264 -c:a aac " +
               (dir / "both.mp4").string()));
    ASSERT_TRUE(ffmpeg("-f lavfi -i sine=duration=1 -c:a aac " + (dir / "audio.mp4").string()));
    write_file(dir / "a.png", "picture");
    harness.put_project(medias(), {});

    struct Case {
        std::string file;
        bool add_to_timeline;
        std::vector<MediaTrack> tracks;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"a.png",
         false,
         {MediaTrack::Image},
         {"media.create", "notification.create", "progress", "media.status.update Ready",
          "media.location.update", "media.tracks.update", "take.create", "notification.delete"}},
        {"both.mp4",
         true,
         {MediaTrack::Video, MediaTrack::Audio},
         {"media.create", "notification.create", "progress", "media.status.update Ready",
          "media.location.update", "media.tracks.update", "media.duration.update", "take.create",
          "project.timeline.take.add_to_scene", "notification.delete"}},
        {"audio.mp4",
         false,
         {MediaTrack::Audio},
         {"media.create", "notification.create", "progress", "media.status.update Ready",
          "media.location.update", "media.tracks.update", "media.duration.update", "take.create",
          "notification.delete"}},
    };
    std::size_t seen = 0;
    std::size_t segments = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto started = import(dir / c.file, c.add_to_timeline);
        ASSERT_TRUE(started.ok()) << started.error().message();
        auto all = harness.commands();
        std::vector<store::GenericCommand> mine(all.begin() + seen, all.end());
        seen = all.size();
        EXPECT_EQ(collapse(mine), c.commands);

        store::Root root = harness.root();
        const store::Project* project = store::find_project(root, "p");
        ASSERT_TRUE(project);
        const store::Media* media = store::find_media(*project, started->media_id);
        ASSERT_TRUE(media);
        EXPECT_TRUE(media->status.is_ready());
        EXPECT_EQ(media->tracks, c.tracks);
        const auto ext = c.file.substr(c.file.rfind('.'));
        EXPECT_EQ(media->location, (medias() / (started->media_id + ext)).string());
        EXPECT_EQ(media->duration.has_value(), c.file != "a.png");
        // The copy is the file.
        EXPECT_EQ(media_jobs_testing::read_file(*media->location),
                  media_jobs_testing::read_file(dir / c.file));

        const store::Scene& scene = (*project->scenes.get("s"));
        const store::Take* take = nullptr;
        for (const auto& [id, t] : scene.takes) {
            for (const auto& [cid, clip] : t.clips) {
                if (clip.media == started->media_id) take = &t;
            }
        }
        ASSERT_TRUE(take);
        EXPECT_EQ(take->name, c.file);
        EXPECT_EQ(take->started_at, 1700000000.5);
        std::vector<MediaTrack> clip_tracks;
        for (const auto& [cid, clip] : take->clips) {
            EXPECT_EQ(clip.start_offset, 0.0);
            EXPECT_FALSE(clip.duration);
            clip_tracks.push_back(*clip.media_track);
        }
        std::sort(clip_tracks.begin(), clip_tracks.end());
        auto want = c.tracks;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(clip_tracks, want);
        if (c.add_to_timeline) ++segments;
        EXPECT_EQ(scene.timeline.segments.size() > 0, segments > 0);
        // The notification is gone.
        EXPECT_TRUE(root.app.notifications.empty());
    }
    auto names = events.take();
    EXPECT_EQ(std::count(names.begin(), names.end(), "media.import.started"), 3);
    EXPECT_EQ(std::count(names.begin(), names.end(), "media.import.succeeded"), 3);
}

TEST_F(ImportActorTest, ProgressUpdatesReachTheMediaAndTheNotification) {
    write_file(dir / "a.png", "picture");
    harness.put_project(medias(), {});
    auto started = import(dir / "a.png", false);
    ASSERT_TRUE(started.ok());
    std::vector<double> progress;
    std::vector<bool> described;
    for (const auto& c : harness.commands()) {
        if (c.kind.is_media_status_update() &&
            c.kind.as_media_status_update().status.is_importing())
            progress.push_back(c.kind.as_media_status_update().status.as_importing().progress);
        if (c.kind.is_notification_update()) {
            const auto& update = c.kind.as_notification_update().update;
            described.push_back(update.description.has_value());
        }
    }
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(std::vector<double>(progress.begin(), progress.begin() + 3),
              (std::vector<double>{0, 10, 20}));
    // 0 has no time left to tell; 10 and 20 do.
    ASSERT_GE(described.size(), 3u);
    EXPECT_FALSE(described[0]);
    EXPECT_TRUE(described[1]);
    EXPECT_TRUE(described[2]);
}

TEST_F(ImportActorTest, FailureAndCancellationLeaveAnErrorAndAFailureNotification) {
    harness.put_project(medias(), {});
    // A missing file.
    auto failed = import(dir / "missing.mp4", false);
    ASSERT_TRUE(failed.ok());
    // A FIFO named like a picture, fed once and held open: the copy waits until cancelled.
    const auto fifo = dir / "slow.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        (void)::write(fd, "abc", 3);
        std::this_thread::sleep_for(std::chrono::seconds(4));
        ::close(fd);
    });
    // 1 at creation, 0, 10, 20, then at least one tick (100: a FIFO has no size).
    auto cancelled = import(fifo, true, 5);
    writer.join();
    ASSERT_TRUE(cancelled.ok());

    store::Root root = harness.root();
    const store::Project* project = store::find_project(root, "p");
    ASSERT_TRUE(project);
    struct Want {
        std::string media_id;
        std::string error;
        std::string title;
    };
    const Want wants[] = {{failed->media_id, "other File does not exist", "Import failed"},
                          {cancelled->media_id, "cancelled", "Import cancelled"}};
    ASSERT_EQ(root.app.notifications.size(), 2u);
    for (const Want& want : wants) {
        const store::Media* media = store::find_media(*project, want.media_id);
        ASSERT_TRUE(media);
        ASSERT_TRUE(media->status.is_error());
        EXPECT_EQ(media->status.as_error().error, want.error);
        EXPECT_FALSE(media->location);
        bool found = false;
        for (const auto& [id, n] : root.app.notifications) {
            if (n.title != want.title) continue;
            found = true;
            EXPECT_EQ(n.kind, store::NotificationKind::Failure);
            EXPECT_FALSE(n.progress);
            EXPECT_FALSE(n.description);
            ASSERT_EQ(n.actions.size(), 1u);
            EXPECT_EQ(n.actions[0].label, "Cancel");
        }
        EXPECT_TRUE(found) << want.title;
    }
    // No take, nothing on the timeline; the partial copy stays.
    EXPECT_TRUE((*project->scenes.get("s")).takes.empty());
    EXPECT_EQ(media_jobs_testing::read_file(medias() / (cancelled->media_id + ".png")), "abc");

    // The final status is the last status written, and no progress follows the failure.
    for (const auto& id : {failed->media_id, cancelled->media_id}) {
        std::string last;
        for (const auto& c : harness.commands()) {
            if (c.kind.is_media_status_update() && c.scope && c.scope->is_media() &&
                c.scope->as_media().media_id == id)
                last = status_name(c.kind.as_media_status_update().status);
        }
        EXPECT_EQ(last, "Error");
    }
    auto names = events.take();
    EXPECT_EQ(std::count(names.begin(), names.end(), "media.import.failed"), 2);
}

TEST_F(ImportActorTest, PreparationRefusals) {
    harness.put_project(medias(), {});
    write_file(dir / "noext", "x");
    auto refused = harness.rt().block_on(start_media_import_job(
        harness.import_handle(), dir / "noext", app::MediaImportTarget{"p", "s", false}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "Input file has no extension");

    harness.close_project();
    auto gone = harness.rt().block_on(start_media_import_job(
        harness.import_handle(), dir / "a.png", app::MediaImportTarget{"p", "s", false}));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().message(), "Project not found");
    wait_idle();
    // Nothing was created by either, but both were counted.
    EXPECT_TRUE(harness.commands().empty());
    auto names = events.take();
    EXPECT_EQ(std::count(names.begin(), names.end(), "media.import.started"), 2);
    EXPECT_EQ(target_text({"p", "s", true}),
              "Scene { project_id: \"p\", scene_id: \"s\", add_to_timeline: true }");
}

}  // namespace
}  // namespace velmora::import_actor
