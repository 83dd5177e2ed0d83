// The video renderer loop with a scripted renderer on a TestClock: requests queued, the request
// channel closed, the loop run to its end; the two frame channels and the log tell the rest.

#include <gtest/gtest.h>

#include <cmath>

#include "service/services/playback/render.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/render/timeline.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::service::playback {
namespace {

namespace vp = velmora::playback;
using Request = RendererRequest;

// Frames 1/30 s apart from where the last seek put the renderer (plus `lead`), up to
// `duration`; each render moves the clock on by `cost`.
struct Script {
    runtime::TestClock clock;
    std::chrono::nanoseconds cost{0};
    double duration = 60.0;
    double lead = 0.0;
    double position = 0.0;
    std::vector<double> seeks;
    std::optional<bool> skip_transitions;
    int renders = 0;
};

class ScriptedRenderer final : public VideoLoopRenderer {
public:
    explicit ScriptedRenderer(Script& s) : s_(s) {}
    void set_timeline(render::RenderTimeline) override { timeline_ = true; }
    void seek(double time) override {
        s_.seeks.push_back(time);
        s_.position = std::max(0.0, time) + s_.lead;
    }
    bool has_timeline() const override { return timeline_; }
    bool set_skip_transitions(bool skip) override {
        s_.skip_transitions = skip;
        return true;
    }
    runtime::Task<Result<std::optional<render::RenderedVideoFrame>>> render_next() override {
        ++s_.renders;
        s_.clock.advance(s_.cost);
        if (s_.position >= s_.duration - 1e-9)
            co_return std::optional<render::RenderedVideoFrame>();
        const auto ticks = static_cast<std::int64_t>(std::llround(s_.position * 30000));
        s_.position += 1.0 / 30.0;
        render::RenderedVideoFrame f;
        f.frame = std::make_shared<sample::test::MemoryVideoSample>(
            2, 2, sample::Time{ticks, 30000}, sample::VideoSampleFormat::BGRA,
            std::vector<sample::test::MemoryVideoSample::Plane>{});
        f.boxes.push_back(render::LayerBoundingBox{});
        co_return std::optional<render::RenderedVideoFrame>(std::move(f));
    }

private:
    Script& s_;
    bool timeline_ = false;
};

struct Run {
    Status status;
    std::vector<vp::VideoSourceMessage> frames;
    std::vector<vp::VideoSourceMessage> urgent;
};

std::vector<vp::VideoSourceMessage> take_all(vp::PeekableReceiver<vp::VideoSourceMessage>& rx) {
    std::vector<vp::VideoSourceMessage> out;
    for (;;) {
        auto taken = rx.take();
        if (!taken || !*taken) return out;
        out.push_back(std::move(**taken));
    }
}

// Runs the loop over `requests`; the frames channel (capacity `slots`) and an urgent channel
// (capacity `urgent_slots`, none when 0) are registered first when `register_channels`.
Run run(Script& script, std::vector<Request> requests, std::size_t slots = 30,
        std::size_t urgent_slots = 30, bool register_channels = true) {
    auto [frames_tx, frames_rx] = vp::playback_channel<vp::VideoSourceMessage>(slots);
    auto [urgent_tx, urgent_rx] =
        vp::playback_channel<vp::VideoSourceMessage>(std::max<std::size_t>(urgent_slots, 1));
    auto [tx, rx] = runtime::channel<Request>(64);
    if (register_channels) {
        std::optional<vp::ChannelSender<vp::VideoSourceMessage>> urgent;
        if (urgent_slots > 0) urgent = urgent_tx;
        (void)tx.try_send(Request{Request::RegisterVideoSource{frames_tx, urgent}});
    }
    for (auto& r : requests) EXPECT_EQ(tx.try_send(std::move(r)), runtime::TrySend::Sent);
    tx.reset();
    frames_tx.reset();
    urgent_tx.reset();
    runtime::Runtime rt({.worker_threads = 1, .current_thread = true});
    Run out;
    out.status = rt.block_on(run_video_renderer(
        [&]() -> Result<std::unique_ptr<VideoLoopRenderer>> {
            return std::unique_ptr<VideoLoopRenderer>(std::make_unique<ScriptedRenderer>(script));
        },
        std::move(rx), script.clock));
    out.frames = take_all(frames_rx);
    out.urgent = take_all(urgent_rx);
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
Request param(std::string k, std::string v) {
    return Request{Request::SetParameter{std::move(k), std::move(v)}};
}

double time_of(const vp::VideoSourceMessage& m) {
    const auto t = m.frame->time();
    return static_cast<double>(t.value) / static_cast<double>(t.timescale);
}

TEST(VideoRendererLoop, UrgentFrameWithinATenthOfTheSeekTarget) {
    struct Case {
        const char* name;
        double lead;               // where the renderer lands after the seek, past the target
        std::size_t urgent_slots;  // 0: no urgent channel
        std::size_t delivered;     // frames on the main channel (3 slots)
        std::size_t urgent;        // frames on the urgent channel
    };
    const Case cases[] = {
        {"5.05 is inside the window", 0.05, 30, 3, 1},
        {"5.2 and every later frame are outside it", 0.2, 30, 0, 0},
        {"no urgent channel: the window holds for the whole batch", 0.0, 0, 3, 0},
        {"the urgent channel gets only the first frame", 0.0, 1, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::LogCapture logs;
        Script s;
        s.lead = c.lead;
        s.duration = 5.5;
        s.cost = std::chrono::milliseconds(1);
        auto r = run(s, {timeline(), seek(5.0, 1)}, 3, c.urgent_slots);
        ASSERT_TRUE(r.status.ok()) << r.status.error().message();
        ASSERT_EQ(r.frames.size(), c.delivered);
        ASSERT_EQ(r.urgent.size(), c.urgent);
        if (c.urgent == 1) {
            // Both messages share the frame and the layer list.
            EXPECT_EQ(r.urgent[0].frame, r.frames[0].frame);
            EXPECT_EQ(r.urgent[0].layers, r.frames[0].layers);
            EXPECT_EQ(r.urgent[0].seek_id, 1);
        }
        if (c.lead > 0.1) {
            EXPECT_TRUE(
                logs.contains(log::Level::Debug, "Skipping urgent video sample with time 5.2"));
        }
    }
}

TEST(VideoRendererLoop, RenderSkipsEarlierFramesAndTheBudgetEndsABatch) {
    log::LogCapture logs;
    Script s;
    s.cost = std::chrono::milliseconds(3);
    // Seek 0 is the id before any seek: ignored, nothing rendered.
    auto r = run(s, {timeline(), seek(4.9, 0), seek(4.9, 1), render_at(5.0)}, 30, 0);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(s.seeks, (std::vector<double>{4.9}));
    // Each batch renders at 0, 3 and 6 ms and stops at 9 ms: the seek's batch delivers 4.9,
    // 4.933 and 4.967; the render's skips nothing earlier than 5.0 from 5.0 on.
    ASSERT_EQ(r.frames.size(), 6u);
    EXPECT_EQ(s.renders, 6);
    EXPECT_NEAR(time_of(r.frames[0]), 4.9, 1e-9);
    EXPECT_NEAR(time_of(r.frames[3]), 5.0, 1e-9);

    Script behind;
    auto b = run(behind, {timeline(), seek(4.9, 1), render_at(5.0)}, 1, 0);
    // The seek's batch fills the one slot; the render finds no room and renders nothing.
    ASSERT_EQ(b.frames.size(), 1u);
    EXPECT_EQ(behind.renders, 1);

    Script late;
    late.cost = std::chrono::milliseconds(1);
    auto l = run(late, {timeline(), render_at(5.0)}, 30, 0);
    // From 0 the renderer is behind: the batch drops what it renders for 8 ms.
    EXPECT_TRUE(l.frames.empty());
    EXPECT_TRUE(logs.contains(log::Level::Debug, "Skipping video sample with time 0"));
}

TEST(VideoRendererLoop, OneEndPerBatchAtTheEnd) {
    Script s;
    s.duration = 0.05;  // two frames: 0 and 1/30
    auto r = run(s, {timeline(), render_at(0.0), render_at(0.0), render_at(0.0)}, 30, 0);
    ASSERT_TRUE(r.status.ok());
    ASSERT_EQ(r.frames.size(), 5u);
    EXPECT_FALSE(r.frames[1].is_end());
    for (std::size_t i = 2; i < 5; ++i) EXPECT_TRUE(r.frames[i].is_end());
}

TEST(VideoRendererLoop, ParametersRegistrationsAndRequestsWithoutATimeline) {
    log::LogCapture logs;
    Script s;
    auto r = run(s, {param("skip_transitions", "true"), param("other", "x")}, 30, 0);
    EXPECT_EQ(s.skip_transitions, true);
    Script upper;
    run(upper, {param("skip_transitions", "TRUE")}, 30, 0);
    EXPECT_EQ(upper.skip_transitions, false);

    // Before the first timeline a seek repositions and records its id but renders nothing.
    Script early;
    auto e =
        run(early, {seek(2.0, 3), render_at(2.0), timeline(), seek(2.0, 3), render_at(2.0)}, 30, 0);
    ASSERT_TRUE(e.status.ok());
    EXPECT_EQ(early.seeks, (std::vector<double>{2.0}));
    EXPECT_TRUE(logs.contains(log::Level::Debug, "No timeline set, ignoring render request"));
    ASSERT_FALSE(e.frames.empty());
    EXPECT_EQ(e.frames[0].seek_id, 3);

    Script unregistered;
    auto u = run(unregistered, {timeline(), seek(1.0, 1)}, 30, 0, false);
    ASSERT_TRUE(u.status.ok());
    EXPECT_EQ(unregistered.seeks, (std::vector<double>{1.0}));
    EXPECT_EQ(unregistered.renders, 0);
    EXPECT_TRUE(
        logs.contains(log::Level::Warn, "No video source registered, ignoring render request"));

    auto [other_tx, other_rx] = vp::playback_channel<vp::VideoSourceMessage>(30);
    auto [audio_tx, audio_rx] = vp::playback_channel<vp::AudioSourceMessage>(15);
    Script twice;
    auto t = run(twice,
                 {Request{Request::RegisterVideoSource{other_tx, std::nullopt}},
                  Request{Request::RegisterAudioSource{audio_tx}}, timeline(), render_at(0.0)},
                 2, 0);
    EXPECT_EQ(t.frames.size(), 2u);  // the first registration's channel
    EXPECT_EQ(other_rx.buffered(), 0u);
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "Video source already registered, ignoring new registration"));
    EXPECT_TRUE(
        logs.contains(log::Level::Warn,
                      "Audio source registration request received in video renderer, ignoring"));
    EXPECT_TRUE(logs.contains(log::Level::Debug,
                              "Video renderer request channel closed, terminating renderer"));
}

TEST(VideoRendererLoop, EndsOnTerminateAClosedChannelAndRenderErrors) {
    log::LogCapture logs;
    Script s;
    auto t = run(s, {Request{Request::Terminate{}}, timeline(), render_at(0.0)});
    ASSERT_TRUE(t.status.ok());
    EXPECT_EQ(s.renders, 0);
    EXPECT_TRUE(logs.contains(log::Level::Debug,
                              "Video renderer termination request received, terminating renderer"));

    auto [tx, rx] = runtime::channel<Request>(8);
    (void)tx.try_send(timeline());
    tx.reset();
    runtime::Runtime rt({.worker_threads = 1, .current_thread = true});
    auto failed = rt.block_on(run_video_renderer(
        []() -> Result<std::unique_ptr<VideoLoopRenderer>> { return Err("no device"); },
        std::move(rx)));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "no device");
}

}  // namespace
}  // namespace velmora::service::playback
