#include "tasks/import_media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support.hpp"
#include "tasks/executor_table.hpp"

namespace velmora::tasks {
namespace {

using media_jobs_testing::ffmpeg;
using media_jobs_testing::read_file;
using media_jobs_testing::RecordingContext;
using media_jobs_testing::rt;
using media_jobs_testing::TempDir;
using media_jobs_testing::write_file;
using store::MediaTrack;

using Outcome = task::ExecutorOutcome<task::ImportMediaTaskResult>;

Outcome run_import(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::shared_ptr<RecordingContext> context) {
    task::ImportMediaTaskArgs args{from.string(), to.string()};
    return rt().block_on(run_import_media_task(args, std::move(context)));
}

std::vector<float> percentages(const RecordingContext& context) {
    std::vector<float> out;
    for (const auto& update : context.updates()) {
        out.push_back(update->as<task::ImportMediaTaskUpdate>()->as_progress().percentage);
    }
    return out;
}

std::string failure(const Outcome& outcome) {
    const auto* error = std::get_if<task::TaskError>(&outcome);
    return error ? error->display() : "no failure";
}

TEST(ImportMediaTask, AcceptsFiveExtensionsInAnyCaseAndProbesOnlyVideos) {
    TempDir dir;
    ASSERT_TRUE(
        ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i "
               "sine=duration=1 -shortest -c:v libx264 -c:a aac -f mp4 " +
               (dir / "both.MP4").string()));
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v libx264 -f mov " +
                       (dir / "video.mov").string()));
    ASSERT_TRUE(
        ffmpeg("-f lavfi -i sine=duration=1 -c:a aac -f mp4 " + (dir / "audio.mp4").string()));
    // Pictures are known by their name alone: not even a picture inside.
    write_file(dir / "b.PNG", "not a picture at all");
    write_file(dir / "c.Jpeg", "");
    write_file(dir / "d.jpg", "x");

    struct Case {
        std::string name;
        std::vector<MediaTrack> tracks;
        bool has_duration;
    };
    const Case cases[] = {
        {"both.MP4", {MediaTrack::Video, MediaTrack::Audio}, true},
        {"video.mov", {MediaTrack::Video}, true},
        {"audio.mp4", {MediaTrack::Audio}, true},
        {"b.PNG", {MediaTrack::Image}, false},
        {"c.Jpeg", {MediaTrack::Image}, false},
        {"d.jpg", {MediaTrack::Image}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = std::make_shared<RecordingContext>();
        auto target = dir / ("copy-" + c.name);
        Outcome outcome = run_import(dir / c.name, target, context);
        const auto* result = std::get_if<task::ImportMediaTaskResult>(&outcome);
        ASSERT_TRUE(result) << failure(outcome);
        EXPECT_EQ(result->imported_path, target.string());
        EXPECT_EQ(result->tracks, c.tracks);
        EXPECT_EQ(result->duration.has_value(), c.has_duration);
        if (c.has_duration) EXPECT_NEAR(*result->duration, 1.0, 0.2);
        EXPECT_EQ(read_file(target), read_file(dir / c.name));
        auto sent = percentages(*context);
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(std::vector<float>(sent.begin(), sent.begin() + 3),
                  (std::vector<float>{0, 10, 20}));
        for (std::size_t i = 3; i < sent.size(); ++i) {
            EXPECT_GE(sent[i], 20.0f);
            EXPECT_LE(sent[i], 100.0f);
        }
    }
}

TEST(ImportMediaTask, RefusalsAndTheirUpdates) {
    TempDir dir;
    write_file(dir / "a.gif", "GIF89a");
    write_file(dir / "noext", "x");
    write_file(dir / ".png", "x");
    write_file(dir / "broken.mp4", "not a video");
    struct Case {
        std::string name;
        std::string error;
        std::vector<float> updates;
    };
    const Case cases[] = {
        {"a.gif", "other Invalid file format Some(\"gif\")", {0}},
        {"noext", "other Invalid file format None", {0}},
        {".png", "other Invalid file format None", {0}},
        // A missing file fails after the 0 update and before the 10 one.
        {"missing.mp4", "other File does not exist", {0}},
        {"broken.mp4", "", {0, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = std::make_shared<RecordingContext>();
        Outcome outcome = run_import(dir / c.name, dir / "target", context);
        ASSERT_TRUE(std::holds_alternative<task::TaskError>(outcome));
        if (!c.error.empty()) EXPECT_EQ(failure(outcome), c.error);
        EXPECT_EQ(percentages(*context), c.updates);
        // Nothing is written before the copy starts.
        EXPECT_FALSE(std::filesystem::exists(dir / "target"));
    }
}

TEST(ImportMediaTask, TargetIsReplacedNotAppendedTo) {
    TempDir dir;
    write_file(dir / "a.png", "new");
    write_file(dir / "t.png", "a much longer old content");
    auto context = std::make_shared<RecordingContext>();
    Outcome outcome = run_import(dir / "a.png", dir / "t.png", context);
    ASSERT_TRUE(std::holds_alternative<task::ImportMediaTaskResult>(outcome));
    EXPECT_EQ(read_file(dir / "t.png"), "new");

    // An empty source gives an empty target.
    write_file(dir / "e.png", "");
    outcome = run_import(dir / "e.png", dir / "t.png", context);
    ASSERT_TRUE(std::holds_alternative<task::ImportMediaTaskResult>(outcome));
    EXPECT_EQ(std::filesystem::file_size(dir / "t.png"), 0u);

    // A target that cannot be created.
    outcome = run_import(dir / "a.png", dir / "no" / "t.png", context);
    EXPECT_EQ(failure(outcome),
              "other Failed to create target file: No such file or directory (os error 2)");
}

TEST(ImportMediaTask, TickPercentages) {
    EXPECT_EQ(import_copy_percentage(0, 0), 100.0f);  // an empty file is all copied
    EXPECT_EQ(import_copy_percentage(0, 100), 20.0f);
    EXPECT_EQ(import_copy_percentage(50, 100), 60.0f);
    EXPECT_EQ(import_copy_percentage(100, 100), 100.0f);
    EXPECT_EQ(import_copy_percentage(250, 100), 100.0f);  // grew while copied
}

// A FIFO named like a picture: the copy waits on it, ticks come every half second, and a
// cancellation ends the task before its next read with what was read so far in the target.
TEST(ImportMediaTask, CancelDuringACopyFromAFifo) {
    TempDir dir;
    const auto fifo = dir / "slow.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "0123456789", 10), 10);
        // Held open until the task has been cancelled.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        ::close(fd);
    });
    auto context = std::make_shared<RecordingContext>();
    // The body borrows its arguments: they outlive the run.
    const task::ImportMediaTaskArgs args{fifo.string(), (dir / "t.png").string()};
    auto running = rt().spawn(run_import_media_task(args, context));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (context->count() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    context->token.cancel();
    auto outcome = running.blocking_join();
    writer.join();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(failure(*outcome), "cancelled");
    auto sent = percentages(*context);
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(std::vector<float>(sent.begin(), sent.begin() + 3), (std::vector<float>{0, 10, 20}));
    // A FIFO has no size: every tick reports all of it.
    EXPECT_EQ(sent[3], 100.0f);
    EXPECT_EQ(read_file(dir / "t.png"), "0123456789");
}

TEST(ImportMediaTask, MetadataDebugText) {
    EXPECT_EQ(debug_text({{MediaTrack::Video, MediaTrack::Audio}, 2.5}),
              "MediaMetadata { tracks: [Video, Audio], duration: Some(2.5) }");
    EXPECT_EQ(debug_text({{MediaTrack::Image}, std::nullopt}),
              "MediaMetadata { tracks: [Image], duration: None }");
    EXPECT_EQ(debug_text({{}, 0.0}), "MediaMetadata { tracks: [], duration: Some(0.0) }");
}

TEST(ImportMediaTask, TheTableRunsIt) {
    const auto* entry = find_executor("import_media");
    ASSERT_NE(entry, nullptr);
    TempDir dir;
    write_file(dir / "a.png", "png");
    auto context = std::make_shared<RecordingContext>();
    task::TaskRequest request;
    request.kind = "import_media";
    request.args = task::make_args(
        task::ImportMediaTaskArgs{(dir / "a.png").string(), (dir / "b.png").string()});
    auto outcome = rt().block_on(
        entry->factory(context, std::make_shared<task::TaskRequest>(std::move(request))));
    ASSERT_TRUE(std::holds_alternative<task::TaskResultPtr>(outcome));
    EXPECT_EQ(std::get<task::TaskResultPtr>(outcome)->type_tag(), "ImportMediaTaskResult");
}

}  // namespace
}  // namespace velmora::tasks
