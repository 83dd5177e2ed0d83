// The audio renderer loop with a scripted renderer on a TestClock: every request is queued,
// the request channel closed, and the loop run to its end; what reached the audio channel and
// the log tell the rest.

#include <gtest/gtest.h>

#include "service/services/playback/render.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/render/timeline.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::service::playback {
namespace {

namespace vp = velmora::playback;
using Request = RendererRequest;

// Blocks of 1024 samples at 48 kHz from the sought position up to `duration`; each render moves
// the clock on by `cost`.
struct Script {
    runtime::TestClock clock;
    std::chrono::nanoseconds cost{0};
    double duration = 60.0;
    bool audio = true;
    std::vector<double> seeks;
    std::int64_t position = 0;
};

class ScriptedRenderer final : public AudioLoopRenderer {
public:
    explicit ScriptedRenderer(Script& s) : s_(s) {}
    void set_timeline(render::RenderTimeline) override { timeline_ = true; }
    Status seek(double time) override {
        s_.seeks.push_back(time);
        s_.position = static_cast<std::int64_t>(time * 48000);
        return {};
    }
    bool has_audio() const override { return s_.audio; }
    bool has_timeline() const override { return timeline_; }
    Result<std::optional<sample::AudioSamplePtr>> render_audio_until() override {
        s_.clock.advance(s_.cost);
        const auto end = static_cast<std::int64_t>(s_.duration * 48000);
        if (s_.position >= end) return std::optional<sample::AudioSamplePtr>();
        const auto n = std::min<std::int64_t>(1024, end - s_.position);
        sample::AudioSamplePtr chunk = std::make_shared<sample::test::MemoryAudioSample>(
            48000, sample::mono_layout(), sample::Time{s_.position, 48000},
            std::vector<float>(static_cast<std::size_t>(n)));
        s_.position += n;
        return std::optional<sample::AudioSamplePtr>(chunk);
    }

private:
    Script& s_;
    bool timeline_ = false;
};

struct Run {
    Status status;
    std::vector<vp::AudioSourceMessage> sent;
};

// Runs the loop over `requests`; the audio channel (capacity `slots`) is registered first when
// `register_channel`. With `drop_receiver` the session's end is gone before the loop starts.
Run run(Script& script, std::vector<Request> requests, std::size_t slots = 15,
        bool register_channel = true, bool drop_receiver = false) {
    auto [audio_tx, audio_rx] = vp::playback_channel<vp::AudioSourceMessage>(slots);
    auto [tx, rx] = runtime::channel<Request>(64);
    if (register_channel) (void)tx.try_send(Request{Request::RegisterAudioSource{audio_tx}});
    for (auto& r : requests) EXPECT_EQ(tx.try_send(std::move(r)), runtime::TrySend::Sent);
    tx.reset();
    audio_tx.reset();
    if (drop_receiver) audio_rx = {};
    runtime::Runtime rt({.worker_threads = 1, .current_thread = true});
    Run out;
    out.status = rt.block_on(run_audio_renderer(
        [&]() -> Result<std::unique_ptr<AudioLoopRenderer>> {
            return std::unique_ptr<AudioLoopRenderer>(std::make_unique<ScriptedRenderer>(script));
        },
        std::move(rx), script.clock));
    if (!drop_receiver) {
        // Every sender is gone by now: take values one by one until the disconnection.
        for (;;) {
            auto taken = audio_rx.take();
            if (!taken || !*taken) break;
            out.sent.push_back(std::move(**taken));
        }
    }
    return out;
}

Request timeline() {
    return Request{Request::SetTimeline{render::new_render_timeline()}};
}
Request seek(double t, vp::SeekId id) {
    return Request{Request::Seek{t, id}};
}
Request render_at(double t) {
    return Request{Request::Render{t}};
}

double time_of(const vp::AudioSourceMessage& m) {
    return static_cast<double>(m.sample->time().value) / 48000.0;
}

TEST(AudioRendererLoop, SeeksRendersAndFillsOnlyTheRoom) {
    log::LogCapture logs;
    Script s;
    // Seek 0 is the id before any seek: ignored, nothing rendered. Seek 1 seeks and fills the
    // four free slots; the repeated seek 1 does nothing at all.
    auto r = run(s, {timeline(), seek(3.0, 0), seek(1.0, 1), seek(2.0, 1)}, 4);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(s.seeks, (std::vector<double>{1.0}));
    ASSERT_EQ(r.sent.size(), 4u);
    EXPECT_EQ(r.sent[0].seek_id, 1);
    EXPECT_EQ(time_of(r.sent[0]), 1.0);
    EXPECT_TRUE(logs.contains(log::Level::Debug,
                              "Audio renderer request channel closed, terminating renderer"));
}

TEST(AudioRendererLoop, UnregisteredOtherMediumAndSecondRegistration) {
    log::LogCapture logs;
    Script s;
    auto [other_tx, other_rx] = vp::playback_channel<vp::AudioSourceMessage>(15);
    auto [video_tx, video_rx] = vp::playback_channel<vp::VideoSourceMessage>(30);
    auto r = run(s,
                 {timeline(), render_at(0.0), Request{Request::RegisterVideoSource{video_tx, {}}},
                  Request{Request::SetParameter{"skip_transitions", "true"}}},
                 15, false);
    ASSERT_TRUE(r.status.ok());
    EXPECT_TRUE(
        logs.contains(log::Level::Warn, "No audio source registered, ignoring render request"));
    EXPECT_TRUE(
        logs.contains(log::Level::Warn,
                      "Video source registration request received in audio renderer, ignoring"));

    auto second =
        run(s, {Request{Request::RegisterAudioSource{other_tx}}, timeline(), render_at(0.0)}, 2);
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "Audio source already registered, ignoring new registration"));
    EXPECT_EQ(second.sent.size(), 2u);  // the first channel stays
    EXPECT_EQ(other_rx.buffered(), 0u);
}

TEST(AudioRendererLoop, ChunksBeforeTheTargetAreSkipped) {
    log::LogCapture logs;
    Script s;
    s.cost = std::chrono::milliseconds(1);  // nine renders per batch
    // The seek's batch delivers 10.0 to 10.17; the first Render at 10.5 only skips (10.192 to
    // 10.363), the second skips up to 10.491 and delivers from 10.512 on.
    auto r = run(s, {timeline(), seek(10.0, 1), render_at(10.5), render_at(10.5)}, 40);
    ASSERT_TRUE(r.status.ok());
    std::vector<std::int64_t> positions;
    for (auto& m : r.sent) positions.push_back(m.sample->time().value);
    std::vector<std::int64_t> want;
    for (int k = 0; k < 9; ++k) want.push_back(480'000 + 1024 * k);
    for (int k = 24; k < 27; ++k) want.push_back(480'000 + 1024 * k);
    EXPECT_EQ(positions, want);
    EXPECT_TRUE(logs.contains(log::Level::Debug, "Skipping audio sample with time 10.192"));
    EXPECT_TRUE(
        logs.contains(log::Level::Debug, "Skipping audio sample with time 10.490666666666666"));
}

TEST(AudioRendererLoop, EndMarkerPerRenderAtTheEnd) {
    Script s;
    s.duration = 1.0;
    auto r = run(s, {timeline(), seek(0.99, 1), render_at(0.99), render_at(0.99)});
    ASSERT_TRUE(r.status.ok());
    std::vector<bool> ends;
    for (auto& m : r.sent) ends.push_back(m.is_end());
    // 0.99 s to 1.0 s is 480 samples: one chunk, then one end per request.
    EXPECT_EQ(ends, (std::vector<bool>{false, true, true, true}));
}

TEST(AudioRendererLoop, EightMillisecondBudget) {
    for (auto [cost, chunks] : {std::pair{std::chrono::nanoseconds(8'000'001), 1u},
                                std::pair{std::chrono::nanoseconds(4'000'000), 3u},
                                std::pair{std::chrono::nanoseconds(8'000'000), 2u}}) {
        Script s;
        s.cost = cost;
        auto r = run(s, {timeline(), render_at(0.0)});
        ASSERT_TRUE(r.status.ok());
        EXPECT_EQ(r.sent.size(), chunks) << cost.count();
    }
}

TEST(AudioRendererLoop, EndsOnErrorsTerminateAndAClosedChannel) {
    log::LogCapture logs;
    Script s;
    // The session's first requests can beat the first timeline: nothing is rendered.
    auto no_timeline = run(s, {render_at(0.0), seek(1.0, 1)});
    ASSERT_TRUE(no_timeline.status.ok());
    EXPECT_TRUE(no_timeline.sent.empty());
    EXPECT_EQ(s.seeks, (std::vector<double>{1.0}));
    EXPECT_TRUE(logs.contains(log::Level::Debug, "No timeline set, ignoring render request"));

    Script silent;
    silent.audio = false;
    EXPECT_EQ(run(silent, {timeline(), render_at(0.0)}).status.error().message(),
              "Audio renderer is not enabled");

    Script ended;
    auto closed = run(ended, {timeline(), render_at(0.0), render_at(1.0)}, 15, true, true);
    ASSERT_TRUE(closed.status.ok());
    EXPECT_TRUE(
        logs.contains(log::Level::Info, "Audio source channel closed, terminating renderer"));
    EXPECT_EQ(ended.position, 1024);  // stopped at the first send

    Script terminated;
    auto t = run(terminated, {Request{Request::Terminate{}}, timeline(), render_at(0.0)});
    ASSERT_TRUE(t.status.ok());
    EXPECT_TRUE(t.sent.empty());
    EXPECT_TRUE(logs.contains(log::Level::Debug,
                              "Renderer termination request received, terminating renderer"));

    auto failed = run_audio_renderer(
        []() -> Result<std::unique_ptr<AudioLoopRenderer>> { return Err("no renderer"); },
        runtime::channel<Request>(8).receiver);
    runtime::Runtime rt({.worker_threads = 1, .current_thread = true});
    EXPECT_EQ(rt.block_on(std::move(failed)).error().message(), "no renderer");
}

// The product's renderer: create_renderer's audio part, its duration and its seek.
TEST(AudioRendererLoop, AudioOnlyRendererIsTheRenderersAudioPart) {
    log::LogCapture logs;
    auto made = audio_only_renderer(render::AudioRendererOptions{.sample_rate = 48000})();
    ASSERT_TRUE(made.ok()) << made.error().chain_text();
    auto& renderer = **made;
    EXPECT_TRUE(renderer.has_audio());
    EXPECT_FALSE(renderer.has_timeline());
    render::RenderTimeline timeline;
    timeline.audio.emplace_back(render::RenderAudioTrack{
        "Audio:0",
        {render::RenderAudioSegment{
            std::nullopt, 0.0, 0.0, 0.03, {0.0f, render::RenderNoiseCancellingMode::Auto, 0.0f}}}});
    renderer.set_timeline(std::move(timeline));
    ASSERT_TRUE(renderer.has_timeline());
    ASSERT_TRUE(renderer.seek(-1.0).ok());
    EXPECT_TRUE(
        logs.contains(log::Level::Warn, "Time must be >= 0 for audio decoding, but received -1"));
    std::vector<std::uint64_t> blocks;
    for (;;) {
        auto block = renderer.render_audio_until();
        ASSERT_TRUE(block.ok()) << block.error().chain_text();
        if (!*block) break;
        blocks.push_back((**block)->samples());
    }
    EXPECT_EQ(blocks, (std::vector<std::uint64_t>{1024, 416}));  // 0.03 s at 48 kHz
}

}  // namespace
}  // namespace velmora::service::playback
