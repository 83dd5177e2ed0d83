// Media resolution: the mapping of a project's medias onto the files of its medias folder, and
// the actor's whole request (commands, the wait for the locations, the recovery hand-off).

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "process/main/runtime/actors/media/media_actor.hpp"
#include "support.hpp"
#include "velmora/log/capture.hpp"

namespace velmora::media_actor {
namespace {

using media_test::media;
using media_test::sorted_json;
using media_test::TempDir;
using store::MediaStatus;

std::string location_json(const std::string& id, const std::string& location,
                          const std::string& cursor = "null") {
    return R"({"interaction":null,"kind":{"cursor_tracking_location":)" + cursor +
           R"(,"kind":"media.location.update","location":")" + location +
           R"("},"scope":{"kind":"Media","media_id":")" + id +
           R"(","project_id":"p"},"source_window":null,"transaction":null})";
}

std::string error_json(const std::string& id, const std::string& error) {
    return R"({"interaction":null,"kind":{"kind":"media.status.update","status":{"error":")" +
           error + R"(","kind":"Error"}},"scope":{"kind":"Media","media_id":")" + id +
           R"(","project_id":"p"},"source_window":null,"transaction":null})";
}

TEST(MapMediaLocations, EachStatusWithAndWithoutItsFile) {
    TempDir dir;
    const std::string d = dir.path.string();
    struct Case {
        std::string what;
        store::Media media;
        std::vector<std::string> files;
        std::string command;
        bool recover;
    };
    const std::vector<Case> cases = {
        {"ready with file",
         media("a", MediaStatus::Ready{}),
         {"a.mp4"},
         location_json("a", d + "/a.mp4"),
         false},
        {"ready without file",
         media("a", MediaStatus::Ready{}),
         {},
         error_json("a", "No media file found for media: a"),
         false},
        {"error with file",
         media("a", MediaStatus::Error{"old"}),
         {"a.wav"},
         location_json("a", d + "/a.wav"),
         false},
        {"error without file",
         media("a", MediaStatus::Error{"old"}),
         {},
         error_json("a", "No media file found for media: a"),
         false},
        {"recording with file",
         media("a", MediaStatus::Recording{}),
         {"a.mov"},
         location_json("a", d + "/a.mov"),
         true},
        {"recording without file",
         media("a", MediaStatus::Recording{}),
         {},
         error_json("a", "No media file found for media: a"),
         false},
        {"recovering with file",
         media("a", MediaStatus::Recovering{0.5}),
         {"a.m4a"},
         location_json("a", d + "/a.m4a"),
         true},
        {"importing with file",
         media("a", MediaStatus::Importing{0.2}),
         {"a.png"},
         error_json("a", "Crashed during import"),
         false},
        {"importing without file",
         media("a", MediaStatus::Importing{0.2}),
         {},
         error_json("a", "Crashed during import"),
         false},
        {"mp4 before mov",
         media("a", MediaStatus::Ready{}),
         {"a.mov", "a.mp4"},
         location_json("a", d + "/a.mp4"),
         false},
        {"jpeg before png",
         media("a", MediaStatus::Ready{}),
         {"a.png", "a.jpeg"},
         location_json("a", d + "/a.jpeg"),
         false},
        {"other extensions do not count",
         media("a", MediaStatus::Ready{}),
         {"a.MP4", "a.gif"},
         error_json("a", "No media file found for media: a"),
         false},
        {"with cursor",
         media("a", MediaStatus::Ready{}),
         {"a.mp3", "a.cursor"},
         location_json("a", d + "/a.mp3", "\"" + d + "/a.cursor\""),
         false},
        {"parent id",
         media("..", MediaStatus::Recording{}),
         {},
         error_json("..", "No media file found for media: .."),
         false},
        {"dot id",
         media(".", MediaStatus::Recording{}),
         {},
         error_json(".", "No media file found for media: ."),
         false},
        {"empty id",
         media("", MediaStatus::Recording{}),
         {},
         error_json("", "No media file found for media: "),
         false},
        {"id with a separator",
         media("sub/a", MediaStatus::Recording{}),
         {},
         error_json("sub/a", "No media file found for media: sub/a"),
         false},
    };
    for (const auto& c : cases) {
        for (const auto& entry : fs::directory_iterator(dir.path)) fs::remove_all(entry.path());
        for (const auto& f : c.files) dir.file(f);
        // Files a crafted id would reach if it were joined as it stands.
        fs::create_directories(dir.path / "sub");
        dir.file("sub/a.mp4");
        dir.file(".mp4");
        dir.file("..mp4");
        MediaLocationMapping m = map_media_locations("p", {c.media}, dir.path);
        ASSERT_EQ(m.commands.size(), 1u) << c.what;
        EXPECT_EQ(sorted_json(m.commands[0]), c.command) << c.what;
        EXPECT_EQ(m.recoveries,
                  c.recover ? std::vector<std::string>{c.media.id} : std::vector<std::string>{})
            << c.what;
    }
}

TEST(MapMediaLocations, ADirectoryNamedLikeTheFileIsSkipped) {
    TempDir dir;
    fs::create_directories(dir.path / "a.mp4");
    dir.file("a.mov");
    MediaLocationMapping m = map_media_locations("p", {media("a", MediaStatus::Ready{})}, dir.path);
    ASSERT_EQ(m.commands.size(), 1u);
    EXPECT_EQ(sorted_json(m.commands[0]), location_json("a", dir.path.string() + "/a.mov"));
}

// The actor over a command sink that applies its commands, and a recovery channel the test
// reads.
struct Fixture {
    runtime::Runtime rt{{.worker_threads = 2}};
    project_actor::testing::CommandSink sink{rt.executor()};
    runtime::Channel<recovery_actor::RecoveryActorRequest> recoveries =
        runtime::channel<recovery_actor::RecoveryActorRequest>(64);
    TempDir dir;

    MediaActorHandle start(runtime::Clock& clock = runtime::steady_clock(),
                           runtime::Sender<store::GenericCommand> commands = {}) {
        MediaActorContext context;
        context.store = sink.manager().clone_store_view();
        context.recovery = recovery_actor::RecoveryActorHandle(recoveries.sender);
        context.commands = commands ? commands : sink.sender();
        context.clock = &clock;
        return create_media_actor(rt.executor(), std::move(context));
    }
    std::vector<std::string> recovered(std::size_t count) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < count; ++i) {
            auto r = recoveries.receiver.recv().wait();
            if (!r) break;
            const auto& m = std::get<recovery_actor::RecoverMedia>(*r);
            out.push_back(m.project_id + "/" + m.media_id);
        }
        return out;
    }
};

bool wait_for_log(log::LogCapture& logs, log::Level level, const std::string& message) {
    for (int i = 0; i < 500; ++i) {
        if (logs.contains(level, message)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ResolveProjectMedias, SendsTheCommandsThenRequestsRecoveryOnceLocationsShow) {
    log::LogCapture logs;
    Fixture f;
    f.dir.file("r.mp4");
    f.dir.file("gone-ok.wav");
    media_test::put_project(
        f.rt, f.sink.manager(), "p",
        {media("r", MediaStatus::Recording{}), media("i", MediaStatus::Importing{0.5}),
         media("x", MediaStatus::Recovering{0.1})});
    MediaActorHandle handle = f.start();
    ASSERT_TRUE(f.rt.block_on(handle.resolve_medias("p", f.dir.path)).ok());
    EXPECT_EQ(f.recovered(1), std::vector<std::string>{"p/r"});
    f.sink.wait_applied(3);
    EXPECT_EQ(f.sink.commands().size(), 3u);
    EXPECT_TRUE(logs.contains(log::Level::Info, "Resolving medias for project: p"));
    EXPECT_TRUE(logs.contains(log::Level::Info, "Found 3 medias, mapping locations"));
    EXPECT_TRUE(
        logs.contains(log::Level::Warn, "Found 1 corrupted medias, attempting recovery..."));
}

TEST(ResolveProjectMedias, FailuresAreLoggedAndTheNextRequestIsServed) {
    log::LogCapture logs;
    Fixture f;
    media_test::put_project(f.rt, f.sink.manager(), "p", {});
    MediaActorHandle handle = f.start();
    const std::string missing = (f.dir.path / "nowhere").string();
    ASSERT_TRUE(f.rt.block_on(handle.resolve_medias("gone", f.dir.path)).ok());
    ASSERT_TRUE(f.rt.block_on(handle.resolve_medias("p", missing)).ok());
    ASSERT_TRUE(f.rt.block_on(handle.resolve_medias("p", f.dir.path)).ok());
    EXPECT_TRUE(wait_for_log(logs, log::Level::Info, "Found 0 medias, mapping locations"));
    EXPECT_TRUE(logs.contains(log::Level::Error,
                              "Error resolving medias: Project not found for media resolution"));
    EXPECT_TRUE(logs.contains(
        log::Level::Error, "Error resolving medias: Medias folder not found in path: " + missing));
    EXPECT_TRUE(f.sink.commands().empty());
}

TEST(ResolveProjectMedias, WaitsTwoSecondsOnItsClockThenRequestsRecoveryAnyway) {
    log::LogCapture logs;
    Fixture f;
    f.dir.file("r.mp4");
    media_test::put_project(f.rt, f.sink.manager(), "p", {media("r", MediaStatus::Recording{})});
    // Commands go to a channel nobody applies: the location never shows in the store.
    auto unapplied = runtime::channel<store::GenericCommand>(16);
    runtime::TestClock clock;
    MediaActorHandle handle = f.start(clock, unapplied.sender);
    ASSERT_TRUE(f.rt.block_on(handle.resolve_medias("p", f.dir.path)).ok());
    // 20 checks at 0, 0.1, ..., 1.9 s; the wait gives up at 2 s.
    for (int step = 0; step < 20; ++step) {
        for (int i = 0; i < 500 && clock.pending_timers() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(clock.pending_timers(), 1u) << step;
        EXPECT_FALSE(f.recoveries.receiver.try_recv().has_value()) << step;
        clock.advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(f.recovered(1), std::vector<std::string>{"p/r"});
    EXPECT_TRUE(logs.contains(log::Level::Error,
                              "Error while waiting for medias to be resolved: Unable to wait for "
                              "condition, timed out"));
}

}  // namespace
}  // namespace velmora::media_actor
