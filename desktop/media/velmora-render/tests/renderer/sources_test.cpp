// Video sources: the closest-sample rule, the decoded source over a real clip (seek steps,
// buffer limit, end of stream), worker failures, idle collection and thread names.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "velmora/log/capture.hpp"
#include "velmora/render/source.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::render {
namespace {

using sample::test::solid_bgra_frame;

sample::VideoSamplePtr at(double seconds) {
    return solid_bgra_frame(2, 2, sample::Time{std::llround(seconds * 100000), 100000}, 0);
}

std::string describe(const Result<ClosestSample>& r) {
    return r.ok() ? r.value().debug_text() : "error: " + r.error().message();
}

TEST(FindClosestSample, PicksTheNearerFrameAndTellsLaggingOrAhead) {
    VideoSource source;
    source.buffer = {at(1.0), at(1.25), at(1.5)};
    struct Case {
        double t;
        bool eof;
        std::string expected;
    };
    const Case cases[] = {
        {1.1, false, "Found(\"1\")"},   {1.125, false, "Found(\"1.25\")"},  // tie: later
        {1.4, false, "Found(\"1.5\")"}, {0.5, false, "Ahead(0.5)"},
        {2.0, false, "Lagging(0.5)"},   {2.0, true, "Found(\"1.5\")"},
        {1.0, false, "Ahead(0)"},
    };
    for (const auto& c : cases) {
        source.eof = c.eof;
        EXPECT_EQ(describe(find_closest_sample(source, c.t)), c.expected) << c.t;
    }
    source.buffer = {at(0.00005)};
    EXPECT_EQ(describe(find_closest_sample(source, -1.0)), "Found(\"0.00005\")");
}

TEST(FindClosestSample, EmptyBufferDumpsAndFails) {
    log::LogCapture logs;
    auto [tx, rx] = runtime::channel<DecodeRequest>(kDecodeRequestCapacity);
    VideoSource source;
    source.requests = tx;
    EXPECT_EQ(describe(find_closest_sample(source, 3.0)), "error: Unable to find closest sample");
    EXPECT_TRUE(logs.contains(log::Level::Info,
                              "Dumping information to debug failed `find_closest_sample` request "
                              "(requested time: 3, EOF: false, buffered samples: 0)"));
    auto dumped = rx.try_recv();
    ASSERT_TRUE(dumped.has_value());
    EXPECT_TRUE(std::holds_alternative<DecodeDump>(*dumped));
}

class ClipTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new sample::test::TempDir();
        clip_ = (*dir_ / "clip.mp4").string();
        const std::string command =
            "ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=64x48:r=30:d=2 -pix_fmt yuv420p '" +
            clip_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite() { delete dir_; }

    RenderSourcePtr open(VideoSourceManager& manager, const std::string& path) {
        auto kind =
            VideoSegmentKind::make_video(VideoSegmentKind::Video{path, std::nullopt, false});
        auto source = rt_.block_on(manager.get_video_source(kind));
        EXPECT_TRUE(source.ok());
        return source.ok() ? source.value() : nullptr;
    }
    double frame_time(const RenderSourcePtr& source, double t) {
        auto frame = rt_.block_on(frame_at(source, t));
        EXPECT_TRUE(frame.ok()) << (frame.ok() ? "" : frame.error().chain_text());
        return frame.ok() ? sample_seconds(*frame.value()) : -1;
    }
    std::size_t buffered(const RenderSourcePtr& source) {
        return source->state().blocking_lock()->buffer.size();
    }

    static sample::test::TempDir* dir_;
    static std::string clip_;
    runtime::Runtime rt_{runtime::RuntimeOptions{.current_thread = true}};
};
sample::test::TempDir* ClipTest::dir_ = nullptr;
std::string ClipTest::clip_;

TEST_F(ClipTest, FrameAtReadsForwardSeeksBackAndHoldsTheLastFrame) {
    log::LogCapture logs;
    VideoSourceManager manager(64, 48, false, false);
    auto source = open(manager, clip_);
    ASSERT_TRUE(source);
    // First call: seeks 0.1 s back and reads forward to the closer frame (1/30 steps).
    EXPECT_NEAR(frame_time(source, 1.0), 1.0, 1e-6);
    // A jump back: the buffer starts after the time, so the source seeks.
    EXPECT_NEAR(frame_time(source, 0.5), 0.5, 1e-6);
    // 0.03 s past the last buffered frame reads forward only; 0.06 s seeks first. Either way
    // the frame is the right one.
    const double last = [&] {
        auto guard = source->state().blocking_lock();
        return sample_seconds(*guard->buffer.back());
    }();
    EXPECT_NEAR(frame_time(source, last + 0.03), last + 1.0 / 30, 1e-6);
    EXPECT_NEAR(frame_time(source, last + 0.03 + 1.0 / 30 + 0.06), last + 4.0 / 30, 1e-6);
    EXPECT_LE(buffered(source), kSourceBufferLimit);
    // Past the end: the last frame, once reading forward has seen the end of the stream.
    EXPECT_NEAR(frame_time(source, 1.95), 1.9666666, 1e-6);
    EXPECT_NEAR(frame_time(source, 2.0), 59.0 / 30, 1e-6);
    EXPECT_TRUE(source->state().blocking_lock()->eof);
    EXPECT_NEAR(frame_time(source, 7.0), 59.0 / 30, 1e-6);
    // Negative: a warning, answered as 0.
    EXPECT_NEAR(frame_time(source, -1.0), 0.0, 1e-6);
    EXPECT_TRUE(
        logs.contains(log::Level::Warn, "Time must be >= 0 for video source, but received -1"));
}

TEST_F(ClipTest, TheBufferKeepsTenFramesAndTracesWhatItDrops) {
    log::LogCapture logs;
    VideoSourceManager manager(64, 48, false, false);
    auto source = open(manager, clip_);
    ASSERT_TRUE(source);
    // Seeking 0.1 s back from 1.0 and reading forward to 1.4 reads more than ten frames.
    EXPECT_NEAR(frame_time(source, 1.0), 1.0, 1e-6);
    auto guard = rt_.block_on([](RenderSourcePtr s) -> runtime::Task<Status> {
        auto locking = s->state().lock();
        auto state = co_await std::move(locking);
        auto loading = load_frames_until(*state, 1.4);
        co_return co_await std::move(loading);
    }(source));
    ASSERT_TRUE(guard.ok());
    EXPECT_EQ(buffered(source), kSourceBufferLimit);
    std::size_t dropped = 0;
    for (const auto& line : logs.lines()) {
        if (line.message.starts_with(
                "Dropped video sample in renderer source due to buffer overflow. Frame time: ")) {
            ++dropped;
        }
    }
    EXPECT_GT(dropped, 0u);
}

TEST_F(ClipTest, AWorkerWhoseDecoderFailsLeavesTheSourceFailing) {
    log::LogCapture logs;
    VideoSourceManager manager(64, 48, false, false);
    auto source = open(manager, (dir_->path() / "missing.mp4").string());
    ASSERT_TRUE(source);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto frame = rt_.block_on(frame_at(source, 1.0));
        ASSERT_FALSE(frame.ok());
        const std::string text = frame.error().chain_text();
        const bool seek_gone = text.starts_with(
            "Failed to seek to time 0.9: Decode worker seek "
            "request error: channel closed");
        const bool read_gone = text.starts_with(
            "Failed to read video sample when loading frames until the specified time: Failed "
            "to read video sample");
        EXPECT_TRUE(seek_gone || read_gone) << text;
    }
    // The worker logs on its own thread, after the error has reached the caller.
    bool logged = false;
    for (int wait = 0; wait < 500 && !logged; ++wait) {
        for (const auto& line : logs.lines()) {
            logged = logged || (line.level == log::Level::Error &&
                                line.message.starts_with("Decode worker error: "));
        }
        if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(logged);
}

TEST_F(ClipTest, AnAbandonedRequestDoesNotStopTheWorker) {
    auto [tx, rx] = runtime::channel<DecodeRequest>(kDecodeRequestCapacity);
    VideoSourceManager manager(64, 48, false, false);
    // The worker decodes pictures only: the audio pipeline renders the clip's sound.
    EXPECT_EQ(manager.decoder_options(clip_).streams, decode::DecoderStreams::Video);
    std::thread worker([options = manager.decoder_options(clip_), rx = std::move(rx)]() mutable {
        EXPECT_TRUE(run_decode_worker(std::move(options), std::move(rx)).ok());
    });
    {
        auto [reply, gone] = runtime::oneshot<DecodeReply>();
        gone.reset();  // the requester went away before the answer
        ASSERT_TRUE(tx.send(DecodeRequest{DecodeReadSample{std::move(reply)}}).wait().ok());
    }
    auto [reply, answer] = runtime::oneshot<DecodeReply>();
    ASSERT_TRUE(tx.send(DecodeRequest{DecodeReadSample{std::move(reply)}}).wait().ok());
    auto item = answer.blocking_recv();
    ASSERT_TRUE(item.ok());
    EXPECT_TRUE(item.value().has_value());
    tx.reset();
    worker.join();
}

TEST(VideoSourceManager, IdleSourcesGoAfterMoreThanThirtySeconds) {
    log::LogCapture logs;
    runtime::TestClock clock;
    runtime::Runtime rt(runtime::RuntimeOptions{.current_thread = true});
    VideoSourceManager manager(16, 16, false, false, clock);
    const auto kind = VideoSegmentKind::make_image(VideoSegmentKind::Image{std::nullopt});
    auto first = rt.block_on(manager.get_video_source(kind));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value()->image().width, 1u);  // no path: a 1 × 1 black still
    clock.advance(std::chrono::seconds(30));
    auto same = rt.block_on(manager.get_video_source(kind));
    EXPECT_EQ(same.value(), first.value());
    clock.advance(std::chrono::seconds(30) + std::chrono::milliseconds(1));
    auto other = rt.block_on(manager.get_cursor_source(CursorImageKind::MacArrow));
    ASSERT_TRUE(other.ok());
    auto fresh = rt.block_on(manager.get_video_source(kind));
    EXPECT_NE(fresh.value(), first.value());
    EXPECT_TRUE(logs.contains(log::Level::Info,
                              "[VideoSourceManager GC] Freed video source after timeout: Image { "
                              "path: None }"));
    clock.advance(std::chrono::seconds(31));
    (void)rt.block_on(manager.get_cursor_source(CursorImageKind::MacIBeam));
    EXPECT_TRUE(logs.contains(
        log::Level::Info, "[VideoSourceManager GC] Freed cursor source after timeout: MacArrow"));
    EXPECT_EQ(manager.cursor_source_count(), 1u);
}

TEST(VideoSourceManager, OpeningFailuresAreNotCached) {
    sample::test::TempDir dir;
    runtime::Runtime rt(runtime::RuntimeOptions{.current_thread = true});
    VideoSourceManager manager(16, 16, false, false);
    const std::string cursor = (dir / "broken.cursor").string();
    std::ofstream(cursor) << "not a recording";
    const auto kind = VideoSegmentKind::make_video(
        VideoSegmentKind::Video{(dir / "a.mp4").string(), cursor, true});
    EXPECT_FALSE(rt.block_on(manager.get_video_source(kind)).ok());
    EXPECT_FALSE(rt.block_on(manager.get_video_source(kind)).ok());
    EXPECT_EQ(manager.video_source_count(), 0u);
    const auto picture =
        VideoSegmentKind::make_image(VideoSegmentKind::Image{(dir / "picture.txt").string()});
    auto refused = rt.block_on(manager.get_video_source(picture));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "Unsupported image format: .txt");
}

TEST(VideoSourceManager, DecodeWorkerThreadNames) {
    EXPECT_EQ(decode_worker_thread_name("/a/b/screen.mp4"), "decode-worker-screen.mp4");
    EXPECT_EQ(decode_worker_thread_name("/a/b/"), "decode-worker-");
    EXPECT_EQ(decode_worker_thread_name(std::string("/a/x\xff.mp4")),
              "decode-worker-x\xEF\xBF\xBD.mp4");
}

}  // namespace
}  // namespace velmora::render
