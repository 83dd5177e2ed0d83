#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/task/model.hpp"

namespace velmora::tasks {
namespace {

using export_test::RecordingContext;
using export_test::rt;
using export_test::scripted;
using export_test::ScriptedSource;
namespace st = sample::test;

store::RenderTarget target(std::int32_t w, std::int32_t h) {
    store::RenderTarget t;
    t.width = w;
    t.height = h;
    return t;
}

TEST(ExportVideoSize, RoundsHalvesAwayAndSaturates) {
    struct Case {
        std::int32_t w, h;
        double m;
        std::uint32_t ew, eh;
    };
    for (const Case& c : std::vector<Case>{{1920, 1080, 1.5, 2880, 1620},
                                           {1919, 1079, 0.5, 960, 540},
                                           {1920, 1080, -1.0, 0, 0},
                                           {1920, 1080, std::nan(""), 0, 0},
                                           {1920, 1080, 1e10, 4294967295u, 4294967295u},
                                           {1921, 1081, 1.0, 1921, 1081}}) {
        const auto size = export_video_output_size(target(c.w, c.h), c.m);
        EXPECT_EQ(size.width, c.ew) << c.w << " x " << c.m;
        EXPECT_EQ(size.height, c.eh) << c.h << " x " << c.m;
    }
    EXPECT_EQ(export_video_resolution_line(target(1920, 1080), 1.0, 30),
              "Exporting video with resolution: 1920x1080 (render target: 1920x1080 - "
              "multiplier: 1) (fps: 30)");
    EXPECT_EQ(export_video_resolution_line(target(1920, 1080), 1.5, 60),
              "Exporting video with resolution: 2880x1620 (render target: 1920x1080 - "
              "multiplier: 1.5) (fps: 60)");
    EXPECT_EQ(export_video_resolution_line(target(-4, 10), 0.1, 24),
              "Exporting video with resolution: 0x1 (render target: -4x10 - multiplier: 0.1) "
              "(fps: 24)");
}

// The kinds and start times of every sample of a scripted timeline, in order.
std::vector<std::pair<char, double>> stream(double duration, std::uint32_t fps) {
    ScriptedSource source(duration, fps);
    std::vector<std::pair<char, double>> out;
    for (;;) {
        auto next = rt().block_on(next_rendered_sample(source));
        EXPECT_TRUE(next.ok());
        if (!next.ok() || !*next) break;
        const bool video = std::holds_alternative<sample::VideoSamplePtr>(**next);
        const auto t = std::visit([](const auto& s) { return s->time(); }, **next);
        out.emplace_back(video ? 'v' : 'a', double(t.value) / t.timescale);
    }
    return out;
}

TEST(ExportRenderer, StepRuleOrdersSamplesAndTiesGoToVideo) {
    auto tiny = stream(0.02, 30);
    ASSERT_EQ(tiny.size(), 2u);
    EXPECT_EQ(tiny[0], std::make_pair('v', 0.0));
    EXPECT_EQ(tiny[1], std::make_pair('a', 0.0));

    auto ten = stream(10.0, 30);
    std::size_t frames = 0, chunks = 0;
    double last = 0.0;
    for (const auto& [kind, t] : ten) {
        (kind == 'v' ? frames : chunks)++;
        EXPECT_GE(t, last);  // time order
        last = t;
    }
    EXPECT_EQ(frames, 300u);
    EXPECT_EQ(chunks, 469u);  // 468 of 1024 samples and one of 768
    // Frame 0; audio up to sample 2048; frame 1; …
    const std::string start = [&] {
        std::string s;
        for (std::size_t i = 0; i < 8; ++i) s += ten[i].first;
        return s;
    }();
    EXPECT_EQ(start, "vaavaava");
    EXPECT_EQ(stream(0.0, 30).size(), 0u);
}

struct ThreadRun {
    runtime::Sender<render::RenderTimeline> timeline;
    runtime::Receiver<RenderedSample> frames;
    runtime::CancellationToken stop;
    std::optional<ExportRendererThread> thread;
};

ThreadRun start_thread(ExportSourceFactory factory) {
    auto [frame_tx, frame_rx] = runtime::channel<RenderedSample>(kExportFrameCapacity);
    auto [timeline_tx, timeline_rx] = runtime::channel<render::RenderTimeline>(1);
    ThreadRun run{std::move(timeline_tx), std::move(frame_rx), {}, std::nullopt};
    render::RendererOptions options;
    options.fps = 30;
    auto thread = ExportRendererThread::spawn(std::move(factory), options, std::move(frame_tx),
                                              std::move(timeline_rx), run.stop.child_token());
    EXPECT_TRUE(thread.ok());
    run.thread.emplace(std::move(*thread));
    return run;
}

TEST(ExportRenderer, StopsOnTheTokenAndEndsAbnormallyOnAClosedChannel) {
    log::LogCapture logs;
    {
        // Stopped while waiting for room: it delivers, sees the token, ends normally.
        ThreadRun run = start_thread(scripted(100.0));
        ASSERT_EQ(run.timeline.try_send(render::RenderTimeline{}), runtime::TrySend::Sent);
        ASSERT_TRUE(run.frames.blocking_recv().has_value());
        rt().block_on(
            stop_export_renderer(run.stop, std::move(run.timeline), std::move(run.frames)));
        EXPECT_TRUE(run.thread->join().ok());
        EXPECT_TRUE(logs.contains(log::Level::Debug,
                                  "Renderer termination signal received, terminating renderer"));
    }
    {
        // The task lets go of the frame channel without cancelling: the next send fails.
        ThreadRun run = start_thread(scripted(100.0));
        ASSERT_EQ(run.timeline.try_send(render::RenderTimeline{}), runtime::TrySend::Sent);
        ASSERT_TRUE(run.frames.blocking_recv().has_value());
        run.frames.reset();
        Status joined = run.thread->join();
        EXPECT_FALSE(joined.ok());
        bool reported = false;
        for (const auto& line : logs.lines()) {
            reported = reported || (line.level == log::Level::Error &&
                                    line.message.rfind("Failed to run renderer", 0) == 0);
        }
        EXPECT_TRUE(reported);
    }
    {
        // No timeline ever comes: a normal end.
        ThreadRun run = start_thread(scripted(1.0));
        run.timeline.reset();
        EXPECT_FALSE(run.frames.blocking_recv().has_value());
        EXPECT_TRUE(run.thread->join().ok());
        EXPECT_TRUE(
            logs.contains(log::Level::Error, "Failed to receive timeline, terminating renderer"));
    }
    {
        // A renderer that cannot be made: abnormal.
        ThreadRun run = start_thread(
            [](const render::RendererOptions&) -> Result<std::unique_ptr<ExportSampleSource>> {
                return Err(std::string("Invalid target width for source manager"));
            });
        EXPECT_FALSE(run.frames.blocking_recv().has_value());
        EXPECT_FALSE(run.thread->join().ok());
    }
}

TEST(DrainExportChannel, CancelsThenClosesTheInputThenDropsTheOutputUntilItCloses) {
    runtime::CancellationToken token;
    auto input = runtime::channel<int>(1);
    auto output = runtime::channel<int>(2);
    // The renderer's side: sees the token, then its input closed, then sends two items more
    // and lets go of its sender.
    std::string seen;
    std::thread renderer([&, in = std::move(input.receiver), out = output.sender]() mutable {
        while (!token.is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seen += "token ";
        if (!in.blocking_recv()) seen += "input-closed ";
        for (int i = 0; i < 2; ++i) seen += out.send(i).wait().ok() ? "sent " : "refused ";
        out.reset();
    });
    output.sender.reset();
    rt().block_on(drain_export_channel(token, std::move(output.receiver), std::move(input.sender)));
    renderer.join();
    EXPECT_EQ(seen, "token input-closed sent sent ");

    EXPECT_TRUE(remove_output_file_result({}).ok());
    Status failed = remove_output_file_result(std::make_error_code(std::errc::permission_denied));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "Failed to remove output file: Permission denied");
}

task::ExportVideoTaskArgs video_args(const std::filesystem::path& out) {
    task::ExportVideoTaskArgs args;
    args.project.id = "p";
    args.project.render_target.width = 64;
    args.project.render_target.height = 36;
    args.output_path = out.string();
    args.preferred_video_encoder = store::VideoEncoderKind::HardwareLegacy;
    args.resolution_multiplier = 1.0;
    args.fps = 30;
    return args;
}

std::string error_of(const task::ExecutorOutcome<task::ExportVideoTaskResult>& outcome) {
    const auto* e = std::get_if<task::TaskError>(&outcome);
    return e ? e->display() : "no error";
}

TEST(ExportVideoTask, WritesTheFileThroughADotNamedTemporary) {
    st::TempDir dir;
    const auto out = dir.path() / "clip.mp4";
    auto context = std::make_shared<RecordingContext>();
    auto outcome =
        rt().block_on(run_export_video_task(video_args(out), context, {scripted(1.0, 64, 36)}));
    ASSERT_EQ(error_of(outcome), "no error");
    EXPECT_EQ(st::probe_streams(out, "codec_name,width,height"), "h264,64,36\naac\n");
    EXPECT_EQ(st::count_video_packets(out), "30\n");
    // Only the output is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    // The first update is due at once.
    auto updates = context->updates();
    ASSERT_FALSE(updates.empty());
    const auto* first = updates[0]->as<task::ExportVideoTaskUpdate>();
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(first->as_progress().total_time, 0.0);  // the project has no segments
}

TEST(ExportVideoTask, EmptyTimelineFailsWithTheEncodersTextAndKeepsAnExistingFile) {
    st::TempDir dir;
    const auto out = dir.path() / "clip.mp4";
    std::ofstream(out) << "keep me";
    auto outcome = rt().block_on(run_export_video_task(
        video_args(out), std::make_shared<RecordingContext>(), {scripted(0.0)}));
    EXPECT_EQ(error_of(outcome),
              "other Encoder has not been initialized correctly, this usually means some outputs "
              "did not receive any sample.");
    std::ifstream in(out);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(ExportVideoTask, CancelRemovesTheTemporaryAndKeepsTheOutput) {
    log::LogCapture logs;
    st::TempDir dir;
    const auto out = dir.path() / "clip.mp4";
    std::ofstream(out) << "keep me";
    auto context = std::make_shared<RecordingContext>();
    // Cancelled once the second progress update (about a second in) is out.
    std::atomic<int> seen{0};
    context->on_update = [&] {
        if (++seen == 2) context->token.cancel();
    };
    auto outcome =
        rt().block_on(run_export_video_task(video_args(out), context, {scripted(3600.0, 64, 36)}));
    EXPECT_EQ(error_of(outcome), "cancelled");
    EXPECT_TRUE(logs.contains(log::Level::Info,
                              "Received cancel signal, terminating export video task..."));
    EXPECT_TRUE(logs.contains(log::Level::Info, "Removing temporary video export path..."));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    // Progress times never go back.
    double last = 0.0;
    for (const auto& u : context->updates()) {
        const double t = u->as<task::ExportVideoTaskUpdate>()->as_progress().time;
        EXPECT_GE(t, last);
        last = t;
    }
    EXPECT_GT(last, 0.0);
}

}  // namespace
}  // namespace velmora::tasks
