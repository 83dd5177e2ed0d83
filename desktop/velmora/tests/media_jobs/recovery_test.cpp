// The recover task's file steps (with a stand-in routine and failing steps) and the recovery
// actor with the command sink and real task workers.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "media_jobs_harness.hpp"
#include "process/main/runtime/actors/recovery/recovery_actor.hpp"
#include "support.hpp"
#include "tasks/recover_media.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/store/command_tag.hpp"
#include "velmora/store/lookup.hpp"
#include "velmora/task/payload.hpp"

namespace velmora {
namespace {

using media_jobs_testing::ffmpeg;
using media_jobs_testing::read_file;
using media_jobs_testing::RecordingContext;
using media_jobs_testing::rt;
using media_jobs_testing::TempDir;
using media_jobs_testing::write_file;
namespace fs = std::filesystem;

// The file steps of this system, each call written down, and any of them made to fail.
struct Steps {
    std::vector<std::string> calls;
    std::string fail;  // "rename1", "rename2", "remove"
    int renames = 0;

    tasks::RecoveryFileSteps make(const fs::path& dir) {
        auto real = tasks::system_recovery_file_steps();
        auto rel = [dir](const fs::path& p) { return fs::relative(p, dir).string(); };
        tasks::RecoveryFileSteps steps;
        steps.rename = [this, real, rel](const fs::path& from, const fs::path& to) -> Status {
            ++renames;
            calls.push_back("rename " + rel(from) + " " + rel(to));
            if (fail == "rename" + std::to_string(renames)) return Err(std::string("no rename"));
            return real.rename(from, to);
        };
        steps.remove = [this, real, rel](const fs::path& p) -> Status {
            calls.push_back("remove " + rel(p));
            if (fail == "remove") return Err(std::string("Permission denied (os error 13)"));
            return real.remove(p);
        };
        steps.sync = [this, real, rel](const fs::path& p) -> Status {
            calls.push_back("sync " + rel(p));
            return real.sync(p);
        };
        return steps;
    }
};

// A stand-in routine: writes "new" to the output, or fails with `failure`.
tasks::RecoveryRoutine routine(std::string failure = {}, int* called = nullptr) {
    return [failure, called](recovery::RecoveryRequest request) -> Result<double> {
        if (called) ++*called;
        if (!failure.empty()) return Err(failure);
        write_file(request.output_path, "new");
        return 4.5;
    };
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

task::ExecutorOutcome<task::RecoverMediaTaskResult> recover(const std::string& path,
                                                            tasks::RecoveryRoutine r,
                                                            tasks::RecoveryFileSteps steps) {
    task::RecoverMediaTaskArgs args{path};
    return rt().block_on(tasks::run_recover_media_task(args, std::make_shared<RecordingContext>(),
                                                       std::move(r), std::move(steps)));
}

std::string failure(const task::ExecutorOutcome<task::RecoverMediaTaskResult>& outcome) {
    const auto* error = std::get_if<task::TaskError>(&outcome);
    return error ? error->display() : "no failure";
}

TEST(RecoverMediaTask, ReplacesTheRecordingThroughTheKeptOldName) {
    struct Case {
        std::string name;
        std::string kept;
        bool old_kept_file;
    };
    const Case cases[] = {{"screen.mp4", "screen.velmora-old", false},
                          {"screen", "screen.velmora-old", false},
                          {"a.b.wav", "a.b.velmora-old", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / c.name, "old");
        if (c.old_kept_file) write_file(dir / c.kept, "left by an earlier run");
        Steps steps;
        auto outcome = recover((dir / c.name).string(), routine(), steps.make(dir.path()));
        const auto* result = std::get_if<task::RecoverMediaTaskResult>(&outcome);
        ASSERT_TRUE(result) << failure(outcome);
        EXPECT_EQ(result->duration, 4.5);
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{c.name});
        EXPECT_EQ(read_file(dir / c.name), "new");
        // The new file reaches the disk before it replaces the old one, the folder after.
        EXPECT_EQ(steps.calls, (std::vector<std::string>{
                                   "sync recovery-" + c.name,
                                   "rename " + c.name + " " + c.kept,
                                   "rename recovery-" + c.name + " " + c.name,
                                   "sync .",
                                   "remove " + c.kept,
                               }));
    }
}

TEST(RecoverMediaTask, FailuresAndWhatTheyLeave) {
    struct Case {
        std::string fail;  // step made to fail
        std::string routine_error;
        std::string error;
        std::vector<std::string> files;
        std::string at_path;  // content at the recording's name
    };
    const Case cases[] = {
        {"",
         "Expected a single stream, found 2",
         "other Expected a single stream, found 2",
         {"screen.mp4"},
         "old"},
        {"rename1", "", "other no rename", {"recovery-screen.mp4", "screen.mp4"}, "old"},
        // The old recording goes back to its name, where everything looks for it.
        {"rename2", "", "other no rename", {"recovery-screen.mp4", "screen.mp4"}, "old"},
        {"remove",
         "",
         "other Permission denied (os error 13)",
         {"screen.mp4", "screen.velmora-old"},
         "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail + c.routine_error);
        TempDir dir;
        write_file(dir / "screen.mp4", "old");
        Steps steps;
        steps.fail = c.fail;
        auto outcome = recover((dir / "screen.mp4").string(), routine(c.routine_error),
                               steps.make(dir.path()));
        EXPECT_EQ(failure(outcome), c.error);
        EXPECT_EQ(listing(dir.path()), c.files);
        EXPECT_EQ(read_file(dir / "screen.mp4"), c.at_path);
        if (!c.routine_error.empty()) EXPECT_EQ(steps.renames, 0);
    }
}

TEST(RecoverMediaTask, PathsWithoutANameOrAFolderTouchNothing) {
    for (auto [path, error] : {std::pair<std::string, std::string>{"/tmp/x/..",
                                                                   "other Failed to get input "
                                                                   "file name"},
                               {"/", "other Failed to get input file directory"},
                               {"", "other Failed to get input file directory"}}) {
        int called = 0;
        Steps steps;
        auto outcome = recover(path, routine("", &called), steps.make("/"));
        EXPECT_EQ(failure(outcome), error) << path;
        EXPECT_EQ(called, 0);
        EXPECT_TRUE(steps.calls.empty());
    }
}

TEST(RecoverMediaTask, UpdateForm) {
    auto update = task::make_update(task::RecoverMediaTaskUpdate::make_progress(0.5f));
    auto text = task::tagged_payload_text(*update);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, R"({"type":"RecoverMediaTaskUpdate","Progress":0.5})");
}

// --- The actor ------------------------------------------------------------------------------

struct Tally {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, bool>> taken;
    std::size_t ended = 0;

    void wait(std::size_t requests) {
        std::unique_lock lock(mutex);
        std::size_t accepted = 0;
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] {
            accepted = 0;
            for (const auto& [id, ok] : taken) accepted += ok;
            return taken.size() == requests && ended == accepted;
        }));
    }
};

class RecoveryActorTest : public ::testing::Test {
protected:
    RecoveryActorTest() : harness({VELMORA_BINARY, dir.path(), 1, 1700000000.5}) {}

    recovery_actor::RecoveryActorHandle start() {
        recovery_actor::RecoveryActorContext context{harness.sink().manager().clone_store_view(),
                                                     harness.sink().sender(), harness.tasks(),
                                                     [this](const std::string& id, bool accepted) {
                                                         std::lock_guard lock(tally.mutex);
                                                         tally.taken.emplace_back(id, accepted);
                                                         tally.changed.notify_all();
                                                     },
                                                     [this](const std::string&) {
                                                         std::lock_guard lock(tally.mutex);
                                                         ++tally.ended;
                                                         tally.changed.notify_all();
                                                     }};
        return recovery_actor::create_recovery_actor(harness.rt().executor(), std::move(context));
    }
    void request(const recovery_actor::RecoveryActorHandle& handle, const std::string& project,
                 const std::string& media) {
        Status queued = harness.rt().block_on(handle.request_media_recovery(project, media));
        ASSERT_TRUE(queued.ok());
    }
    const store::Media* media(const store::Root& root, const std::string& id) {
        const store::Project* project = store::find_project(root, "p");
        return project ? store::find_media(*project, id) : nullptr;
    }
    // One media's own commands, as tags (status updates with their status).
    std::vector<std::string> tags_of(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& c : harness.commands()) {
            std::string tag(store::command_kind_tag(c.kind));
            if (tag.rfind("running_task.", 0) == 0) {
                out.push_back(tag);
                continue;
            }
            if (c.kind.is_project_recovery_dialog_medias_add()) {
                if (c.kind.as_project_recovery_dialog_medias_add().medias ==
                    std::vector<std::string>{id})
                    out.push_back(tag);
                continue;
            }
            if (!c.scope || !c.scope->is_media() || c.scope->as_media().media_id != id) continue;
            if (c.kind.is_media_status_update()) {
                const auto& status = c.kind.as_media_status_update().status;
                tag += status.is_recovering() ? " Recovering"
                       : status.is_ready()    ? " Ready"
                                              : " Error";
            }
            out.push_back(tag);
        }
        return out;
    }
    static store::Media recording(const std::string& id, std::optional<std::string> location) {
        store::Media m;
        m.id = id;
        m.status = store::MediaStatus(store::MediaStatus::Recording{});
        m.location = std::move(location);
        return m;
    }

    TempDir dir;
    media_jobs_testing::MediaJobsHarness harness;
    Tally tally;
};

TEST_F(RecoveryActorTest, RepairsMediasSideBySideInCommandOrder) {
    // Two cut-off WAV recordings (written to a pipe: their header tells no length).
    ASSERT_EQ(
        std::system(("ffmpeg -nostdin -loglevel error -f lavfi -i sine=duration=2 -f wav - > " +
                     (dir / "a.wav").string())
                        .c_str()),
        0);
    ASSERT_EQ(
        std::system(("ffmpeg -nostdin -loglevel error -f lavfi -i sine=duration=1 -f wav - > " +
                     (dir / "b.wav").string())
                        .c_str()),
        0);
    harness.put_project(dir.path(), {recording("m1", (dir / "a.wav").string()),
                                     recording("m2", (dir / "b.wav").string()),
                                     recording("m3", (dir / "missing.wav").string())});
    auto handle = start();
    request(handle, "p", "m1");
    request(handle, "p", "m2");
    request(handle, "p", "m3");
    tally.wait(3);
    harness.settle();

    store::Root root = harness.root();
    for (auto [id, seconds] : {std::pair{"m1", 2.0}, std::pair{"m2", 1.0}}) {
        const store::Media* m = media(root, id);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->status.is_ready()) << id;
        ASSERT_TRUE(m->duration);
        EXPECT_NEAR(*m->duration, seconds, 0.05) << id;
        auto tags = tags_of(id);
        // The running-task commands of both runs interleave; this run's own stay in order.
        std::vector<std::string> own;
        for (const auto& t : tags)
            if (t.rfind("running_task.", 0) != 0) own.push_back(t);
        EXPECT_EQ(own, (std::vector<std::string>{
                           "project.recovery_dialog.medias.add", "media.status.update Recovering",
                           "media.status.update Ready", "media.duration.update"}));
    }
    const store::Media* missing = media(root, "m3");
    ASSERT_TRUE(missing && missing->status.is_error());
    EXPECT_EQ(missing->status.as_error().error, "other Input file does not exist");
    EXPECT_FALSE(missing->duration);
    // Nothing but the repaired recordings is left.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.wav", "b.wav", "main.sock"}));
    ASSERT_TRUE(store::find_project(root, "p")->recovery_dialog);
}

TEST_F(RecoveryActorTest, RunningTaskCommandsComeBetweenRecoveringAndReady) {
    ASSERT_EQ(
        std::system(("ffmpeg -nostdin -loglevel error -f lavfi -i sine=duration=1 -f wav - > " +
                     (dir / "a.wav").string())
                        .c_str()),
        0);
    harness.put_project(dir.path(), {recording("m1", (dir / "a.wav").string())});
    log::LogCapture logs;
    auto handle = start();
    // Back to back: the second finds the first still running.
    request(handle, "p", "m1");
    request(handle, "p", "m1");
    tally.wait(2);
    harness.settle();
    EXPECT_EQ(tags_of("m1"),
              (std::vector<std::string>{"project.recovery_dialog.medias.add",
                                        "media.status.update Recovering", "running_task.create",
                                        "running_task.remove", "media.status.update Ready",
                                        "media.duration.update"}));
    EXPECT_TRUE(logs.contains(log::Level::Warn, "Recovery already in progress for media_id: m1"));
    // Once the run has ended, a new request is accepted.
    request(handle, "p", "m1");
    tally.wait(3);
    std::lock_guard lock(tally.mutex);
    EXPECT_EQ(tally.taken, (std::vector<std::pair<std::string, bool>>{
                               {"m1", true}, {"m1", false}, {"m1", true}}));
}

TEST_F(RecoveryActorTest, LookupFailuresEndTheRunAndFreeTheMedia) {
    harness.put_project(dir.path(), {});
    std::vector<store::Media> medias;
    for (int i = 0; i < 33; ++i) medias.push_back(recording("n" + std::to_string(i), std::nullopt));
    harness.put_project(dir.path(), medias);
    log::LogCapture logs;
    auto handle = start();
    // More than the channel holds: the senders wait, none is lost.
    for (const auto& m : medias) request(handle, "p", m.id);
    request(handle, "gone", "n0");
    request(handle, "p", "nobody");
    tally.wait(35);
    harness.settle();
    store::Root root = harness.root();
    for (const auto& m : medias) {
        const store::Media* now = media(root, m.id);
        ASSERT_TRUE(now);
        ASSERT_TRUE(now->status.is_error()) << m.id;
        EXPECT_EQ(now->status.as_error().error, "media has no location");
    }
    EXPECT_EQ(store::find_project(root, "p")->recovery_dialog->medias.size(), 34u);
    EXPECT_TRUE(
        logs.contains(log::Level::Error, "Failed to recover media (id=n0): project not found"));
    EXPECT_TRUE(
        logs.contains(log::Level::Error, "Failed to recover media (id=nobody): media not found"));
    // Every run freed its media: a new request is accepted.
    request(handle, "p", "n5");
    tally.wait(36);
    std::lock_guard lock(tally.mutex);
    EXPECT_TRUE(tally.taken.back().second);
}

}  // namespace
}  // namespace velmora
