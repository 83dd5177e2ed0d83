#include "velmora/playback/session.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velmora/audio_sink/fake_host.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::playback {
namespace {

using namespace std::chrono_literals;
using Kind = PlaybackEvent::Kind;
using R = PlaybackRequest;

sample::VideoSamplePtr frame_at(std::int64_t value, std::int64_t scale) {
    return sample::test::solid_bgra_frame(2, 2, time::Time{value, scale}, 0);
}

sample::AudioSamplePtr chunk_at(double seconds) {
    return std::make_shared<sample::test::MemoryAudioSample>(
        48000, sample::mono_layout(),
        time::Time{static_cast<std::int64_t>(seconds * 1'000'000), 1'000'000},
        std::vector<float>(480, 0.25f));
}

struct ScriptedVideo final : VideoPlaybackParticipant {
    std::string id = "video";
    std::optional<Error> connect_error;
    ChannelSender<VideoChannelMessage> frames, urgent;
    std::vector<double> renders;
    std::vector<std::pair<double, SeekId>> seeks;

    std::string name() const override { return id; }
    runtime::Task<Status> seek(bool, double time, SeekId seek_id) override {
        seeks.emplace_back(time, seek_id);
        co_return Status{};
    }
    runtime::Task<Status> render(bool, double time) override {
        renders.push_back(time);
        co_return Status{};
    }
    runtime::Task<Status> connect_video(ChannelSender<VideoChannelMessage> f,
                                        ChannelSender<VideoChannelMessage> u) override {
        if (connect_error) co_return Err(*connect_error);
        frames = std::move(f);
        urgent = std::move(u);
        co_return Status{};
    }
    void push(std::int64_t value, std::int64_t scale = 100, SeekId seek_id = 0) {
        ASSERT_TRUE(
            frames.try_send(VideoChannelMessage::sample(seek_id, frame_at(value, scale))).ok());
    }
};

struct ScriptedAudio final : AudioPlaybackParticipant {
    ChannelSender<AudioChannelMessage> samples;
    std::vector<double> renders;
    std::string name() const override { return "audio"; }
    runtime::Task<Status> seek(bool, double, SeekId) override { co_return Status{}; }
    runtime::Task<Status> render(bool, double time) override {
        renders.push_back(time);
        co_return Status{};
    }
    runtime::Task<Status> connect_audio(ChannelSender<AudioChannelMessage> s) override {
        samples = std::move(s);
        co_return Status{};
    }
    void push(double seconds, SeekId seek_id = 0) {
        ASSERT_TRUE(
            samples.try_send(AudioChannelMessage::make_sample(seek_id, chunk_at(seconds))).ok());
    }
};

// A session's state without its loop: the test runs ticks and requests itself.
struct Session {
    runtime::TestClock clock;
    runtime::Runtime rt{{.worker_threads = 1, .current_thread = true}};
    std::vector<std::shared_ptr<ScriptedVideo>> videos;
    std::shared_ptr<ScriptedAudio> audio;
    ConnectedSession s;

    explicit Session(int video_count = 1, bool with_audio = false) {
        std::vector<VideoParticipantPtr> v;
        for (int i = 0; i < video_count; ++i) {
            videos.push_back(std::make_shared<ScriptedVideo>());
            videos.back()->id = "video" + std::to_string(i);
            v.push_back(videos.back());
        }
        std::vector<AudioParticipantPtr> a;
        if (with_audio) {
            audio = std::make_shared<ScriptedAudio>();
            a.push_back(audio);
        }
        auto connected =
            rt.block_on(connect_playback_session(std::move(v), std::move(a), 30, clock));
        EXPECT_TRUE(connected.ok());
        s = std::move(*connected);
    }
    PlaybackSessionContext& c() { return *s.context; }
    ScriptedVideo& video() { return *videos.at(0); }
    Status tick() { return rt.block_on(tick_playback_session(c())); }
    Status request(PlaybackRequest r) { return rt.block_on(handle_playback_request(c(), r)); }
    std::vector<PlaybackEvent> events() {
        std::vector<PlaybackEvent> out;
        while (auto e = s.events.try_recv()) out.push_back(std::move(*e));
        return out;
    }
    std::vector<Kind> kinds() {
        std::vector<Kind> out;
        for (auto& e : events()) out.push_back(e.kind);
        return out;
    }
    void set_paused_at(double t) {
        c().clock_base = t;
        c().clock_state = ClockRunState::paused();
    }
};

TEST(PlaybackSession, CoalescingKeepsTheNewestPlayOrPauseAndTheNewestSeekInOrder) {
    struct Case {
        std::deque<PlaybackRequest> in, out;
    };
    const std::vector<Case> cases = {
        {{R::seek(1), R::play(), R::seek(2), R::pause()}, {R::seek(2), R::pause()}},
        {{R::pause(), R::play()}, {R::play()}},
        {{R::play(), R::seek(5), R::pause()}, {R::seek(5), R::pause()}},
        {{R::seek(5), R::play(), R::seek(9)}, {R::play(), R::seek(9)}},
        {{R::seek(3)}, {R::seek(3)}},
        {{}, {}},
    };
    for (auto c : cases) {
        auto q = c.in;
        coalesce_requests(q);
        EXPECT_EQ(q, c.out);
    }
}

TEST(PlaybackSession, RequestsNeverWaitAndEventsAreTakenOnce) {
    log::LogCapture logs;
    Session f(0);
    PlaybackSession handle(std::nullopt, f.c().cancel, f.s.requests, std::move(f.s.events));
    for (int i = 0; i < 5; ++i) handle.play();
    EXPECT_EQ(f.c().request_rx->size(), 4u);
    EXPECT_TRUE(logs.contains(log::Level::Error, "Playback session channel is full, cannot play"));
    EXPECT_TRUE(handle.take_events().ok());
    EXPECT_EQ(handle.take_events().error().message(), "events already taken");
    f.c().request_rx.reset();  // the loop has ended
    handle.seek(1.0);
    EXPECT_TRUE(logs.contains(log::Level::Error, "Playback session closed, cannot seek"));
}

TEST(PlaybackSession, AFailedConnectFailsCreationAndClosesTheEarlierParticipantsChannels) {
    runtime::TestClock clock;
    runtime::Runtime rt{{.worker_threads = 1, .current_thread = true}};
    auto first = std::make_shared<ScriptedVideo>(), second = std::make_shared<ScriptedVideo>();
    second->connect_error = Error("no decoder");
    audio_sink::test::FakeHost host;
    auto created =
        rt.block_on(create_playback_session({first, second}, {}, std::nullopt, 30, host, clock));
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().message(), "no decoder");
    auto sent = rt.block_on(await_send_playback_channel_value(
        first->frames, VideoChannelMessage::sample(0, frame_at(0, 1))));
    EXPECT_EQ(sent.error().message(), "failed to send value on channel: channel closed");
}

TEST(PlaybackTick, NoParticipantsEndAtOnceAndOnlyOnce) {
    Session f(0);
    ASSERT_TRUE(f.tick().ok());
    EXPECT_EQ(f.kinds(), std::vector<Kind>{Kind::Ended});
    ASSERT_TRUE(f.tick().ok());
    EXPECT_TRUE(f.events().empty());
    EXPECT_EQ(f.c().current_time(), 0.0);
}

TEST(PlaybackTick, TheEndStopsTheClockWhereItStands) {
    Session f;
    f.c().clock_state = ClockRunState::running(f.clock.now());
    f.clock.advance(1500ms);
    f.c().video_entries[0].ended = true;
    ASSERT_TRUE(f.tick().ok());
    EXPECT_EQ(f.kinds(), std::vector<Kind>{Kind::Ended});
    EXPECT_DOUBLE_EQ(f.c().current_time(), 1.5);
    EXPECT_EQ(f.c().clock_state.kind, ClockRunState::Kind::Paused);
}

TEST(PlaybackTick, FramesAreShownWithinOneHundredthOfASecondOfTheSyncTime) {
    struct Case {
        std::int64_t value, scale;
        bool shown;
        std::size_t left;  // values still queued after the tick
    };
    for (Case c : {Case{99, 100, true, 0}, Case{101, 100, true, 0}, Case{100, 100, true, 0},
                   Case{9899, 10000, false, 0}, Case{10101, 10000, false, 1}}) {
        Session f;
        f.set_paused_at(1.0);
        f.video().push(c.value, c.scale);
        ASSERT_TRUE(f.tick().ok());
        auto events = f.events();
        const bool shown = !events.empty() && events[0].kind == Kind::VideoFrame;
        EXPECT_EQ(shown, c.shown) << c.value << "/" << c.scale;
        EXPECT_EQ(f.c().video_entries[0].frames.buffered(), c.left) << c.value << "/" << c.scale;
        if (shown) EXPECT_EQ(events[0].source, "video0");
    }
}

TEST(PlaybackTick, OneFramePerTickAndAFreshFrameTakesNothing) {
    Session f;
    f.set_paused_at(1.0);
    f.video().push(100);
    f.video().push(100);
    ASSERT_TRUE(f.tick().ok());
    ASSERT_TRUE(f.tick().ok());
    EXPECT_EQ(f.kinds(), std::vector<Kind>{Kind::VideoFrame});
    EXPECT_EQ(f.c().video_entries[0].frames.buffered(), 1u);
}

TEST(PlaybackTick, OutputIsRequestedAtFifteenBufferedNotSixteen) {
    for (int buffered : {15, 16}) {
        Session f;
        for (int i = 0; i < buffered; ++i) f.video().push(500 + i);
        ASSERT_TRUE(f.tick().ok());
        EXPECT_EQ(f.video().renders.size(), buffered == 15 ? 1u : 0u) << buffered;
    }
}

TEST(PlaybackTick, AfterASeekWhilePausedNoRequestForTwoHundredMilliseconds) {
    Session f;
    ASSERT_TRUE(f.request(R::seek(4.0)).ok());
    EXPECT_EQ(f.video().seeks, (std::vector<std::pair<double, SeekId>>{{4.0, 1}}));
    EXPECT_TRUE(f.video().renders.empty());
    f.clock.advance(199ms);
    ASSERT_TRUE(f.tick().ok());
    EXPECT_TRUE(f.video().renders.empty());
    f.clock.advance(1ms);
    ASSERT_TRUE(f.tick().ok());
    EXPECT_EQ(f.video().renders, std::vector<double>{4.0});
}

TEST(PlaybackTick, AWaitingClockStartsAtThreeVideoAndSevenAudioValues) {
    Session f(1, true);
    ASSERT_TRUE(f.request(R::play()).ok());
    EXPECT_EQ(f.kinds(), (std::vector<Kind>{Kind::Playing, Kind::TimeUpdate}));
    for (int i = 0; i < 2; ++i) f.video().push(i);
    for (int i = 0; i < 7; ++i) f.audio->push(i * 0.01);
    ASSERT_TRUE(f.tick().ok());
    EXPECT_EQ(f.c().clock_state.kind, ClockRunState::Kind::Waiting);
    EXPECT_TRUE(f.events().empty());  // no frame, no time update while waiting
    f.video().push(2);
    ASSERT_TRUE(f.tick().ok());
    EXPECT_EQ(f.c().clock_state.kind, ClockRunState::Kind::Running);
    EXPECT_EQ(f.c().current_time(), 0.0);
    f.clock.advance(100ms);
    EXPECT_DOUBLE_EQ(f.c().current_time(), 0.1);
}

// A seek near the end leaves the channel fewer values than a waiting clock asks for: the
// last frames and the end. Holding the end counts as ready, paused or playing.
TEST(PlaybackTick, ASeekNearTheEndStartsTheClockOnTheEnd) {
    for (bool playing : {false, true}) {
        Session f;
        if (playing) ASSERT_TRUE(f.request(R::play()).ok());
        ASSERT_TRUE(f.request(R::seek(3.95)).ok());
        EXPECT_EQ(f.c().clock_state.kind, ClockRunState::Kind::Waiting);
        f.events();
        const SeekId seek = f.c().seek_id;
        f.video().push(395, 100, seek);
        ASSERT_TRUE(f.video().frames.try_send(VideoChannelMessage::end(seek)).ok());
        ASSERT_TRUE(f.tick().ok());
        EXPECT_EQ(f.c().clock_state.kind,
                  playing ? ClockRunState::Kind::Running : ClockRunState::Kind::Paused)
            << playing;
        auto events = f.events();
        ASSERT_FALSE(events.empty()) << playing;
        EXPECT_EQ(events[0].kind, Kind::VideoFrame);
        f.clock.advance(100ms);
        ASSERT_TRUE(f.tick().ok());
        ASSERT_TRUE(f.tick().ok());
        EXPECT_EQ(f.c().video_entries[0].ended, playing);
        const auto kinds = f.kinds();
        EXPECT_EQ(std::find(kinds.begin(), kinds.end(), Kind::Ended) != kinds.end(), playing)
            << playing;
    }
}

TEST(PlaybackTick, SixAudioValuesAreNotEnough) {
    Session f(0, true);
    f.c().clock_state = ClockRunState::waiting(true);
    for (int i = 0; i < 6; ++i) f.audio->push(i * 0.01);
    ASSERT_TRUE(f.tick().ok());
    EXPECT_EQ(f.c().clock_state.kind, ClockRunState::Kind::Waiting);
    EXPECT_EQ(f.audio->renders.size(), 1u);
}

TEST(PlaybackTick, ASyncDeltaBelowHalfASecondMovesTheVideoTime) {
    for (double delta : {0.25, 0.5, -0.5}) {
        log::LogCapture logs;
        Session f(1, true);
        f.set_paused_at(2.0);
        (*f.c().audio_entries[0].channel->state().try_lock())->sync_delta = delta;
        ASSERT_TRUE(f.tick().ok());
        const bool used = std::abs(delta) < 0.5;
        EXPECT_EQ(f.video().renders, std::vector<double>{used ? 2.0 + delta : 2.0}) << delta;
        EXPECT_EQ(logs.contains(log::Level::Warn,
                                "Audio sync delta is too large, using main clock instead: " +
                                    fmt::format("{}", delta)),
                  !used);
    }
}

TEST(PlaybackTick, ALaggingSourceStopsTheClockAtTheTicksTime) {
    Session f;
    f.c().clock_state = ClockRunState::running(f.clock.now());
    f.clock.advance(300ms);
    ASSERT_TRUE(f.tick().ok());
    EXPECT_EQ(f.c().clock_state.kind, ClockRunState::Kind::Waiting);
    EXPECT_TRUE(f.c().clock_state.resume);
    EXPECT_DOUBLE_EQ(f.c().current_time(), 0.3);
}

TEST(PlaybackTick, TheFirstUnforcedTimeUpdateComesFiftyMillisecondsAfterCreation) {
    Session f;
    for (int i = 0; i < 20; ++i) f.video().push(100);  // far ahead: no lag
    f.c().clock_state = ClockRunState::running(f.clock.now());
    f.clock.advance(49ms);
    ASSERT_TRUE(f.tick().ok());
    EXPECT_TRUE(f.events().empty());
    f.clock.advance(1ms);
    ASSERT_TRUE(f.tick().ok());
    auto events = f.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::TimeUpdate);
    EXPECT_DOUBLE_EQ(events[0].time, 0.05);
}

TEST(PlaybackTick, UrgentFramesShowOnlyTheNewestWhateverTheirTime) {
    Session f;
    f.c().clock_state = ClockRunState::waiting(false);
    for (int t : {7, 8, 9})
        ASSERT_TRUE(f.video().urgent.try_send(VideoChannelMessage::sample(5, frame_at(t, 1))).ok());
    ASSERT_TRUE(f.tick().ok());
    auto events = f.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].frame->time().value, 9);
    EXPECT_FALSE(f.c().video_entries[0].last_frame);
}

TEST(PlaybackRequests, PlayPauseAndSeekMoveTheClock) {
    Session f;
    ASSERT_TRUE(f.request(R::pause()).ok());  // paused already: nothing
    EXPECT_TRUE(f.events().empty());
    f.c().clock_state = ClockRunState::running(f.clock.now());
    ASSERT_TRUE(f.request(R::play()).ok());  // running: nothing
    EXPECT_TRUE(f.events().empty());
    f.clock.advance(250ms);
    ASSERT_TRUE(f.request(R::pause()).ok());
    auto events = f.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::Paused);
    EXPECT_DOUBLE_EQ(events[1].time, 0.25);

    // A pause while waiting to resume clears the resume and says so.
    ASSERT_TRUE(f.request(R::play()).ok());
    EXPECT_EQ(f.kinds(), (std::vector<Kind>{Kind::Playing, Kind::TimeUpdate}));
    ASSERT_TRUE(f.request(R::pause()).ok());
    EXPECT_EQ(f.kinds(), (std::vector<Kind>{Kind::Paused, Kind::TimeUpdate}));
    EXPECT_FALSE(f.c().clock_state.resume);

    // A seek after the end first restates the status.
    f.c().ended_reported = true;
    ASSERT_TRUE(f.request(R::seek(2.0)).ok());
    events = f.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::Paused);
    EXPECT_EQ(events[1].kind, Kind::TimeUpdate);
    EXPECT_DOUBLE_EQ(events[1].time, 2.0);
    EXPECT_EQ(f.c().seek_id, 1);
    EXPECT_FALSE(f.c().ended_reported);
}

TEST(PlaybackRequests, ASeekDropsStaleFramesAndOnlyTheCurrentEndEnds) {
    Session f;
    f.video().push(100, 100, 0);
    ASSERT_TRUE(f.request(R::seek(1.0)).ok());
    EXPECT_EQ(f.c().video_entries[0].frames.buffered(), 0u);
    f.c().clock_state = ClockRunState::paused();
    ASSERT_TRUE(f.video().frames.try_send(VideoChannelMessage::end(0)).ok());
    f.video().push(100, 100, 1);
    ASSERT_TRUE(f.video().frames.try_send(VideoChannelMessage::end(1)).ok());
    f.events();
    ASSERT_TRUE(f.tick().ok());
    EXPECT_EQ(f.kinds(), std::vector<Kind>{Kind::VideoFrame});
    EXPECT_FALSE(f.c().video_entries[0].ended);
    f.c().clock_state = ClockRunState::running(f.clock.now());
    f.clock.advance(100ms);
    ASSERT_TRUE(f.tick().ok());
    EXPECT_TRUE(f.c().video_entries[0].ended);
    EXPECT_EQ(f.c().clock_state.kind, ClockRunState::Kind::Running);  // an end is no lag
    ASSERT_TRUE(f.tick().ok());
    auto kinds = f.kinds();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), Kind::Ended);
}

TEST(PlaybackTick, AParticipantWhoseChannelsGoIsReportedOnceAndOthersPlayOn) {
    Session f(2);
    f.set_paused_at(1.0);
    f.videos[0]->frames.reset();
    f.videos[0]->urgent.reset();
    f.videos[1]->push(100);
    auto first = f.tick();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().message(), "channel disconnected");
    ASSERT_TRUE(f.tick().ok());
    auto events = f.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, "video1");
    ASSERT_TRUE(f.videos[1]->frames.try_send(VideoChannelMessage::end(0)).ok());
    f.c().clock_state = ClockRunState::running(f.clock.now());
    f.clock.advance(100ms);
    ASSERT_TRUE(f.tick().ok());
    ASSERT_TRUE(f.tick().ok());
    auto kinds = f.kinds();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), Kind::Ended);
}

runtime::Task<std::optional<PlaybackEvent>> next_event(runtime::Receiver<PlaybackEvent>& events) {
    co_return co_await events.recv();
}

TEST(PlaybackLoop, PlaysThroughItsLoopAndEndsWhenTheHandleGoes) {
    log::LogCapture logs;
    runtime::TestClock clock;
    runtime::Runtime rt{{.worker_threads = 1, .current_thread = true}};
    auto video = std::make_shared<ScriptedVideo>();
    audio_sink::test::FakeHost host;
    auto device = std::make_shared<audio_sink::test::FakeDevice>();
    device->device_name = "fake";
    device->ranges = {{2, 48000, 48000, std::nullopt, audio_sink::OutputSampleFormat::F32}};
    host.default_device = device;
    host.devices = {device};
    auto created = rt.block_on(create_playback_session({video}, {}, std::nullopt, 30, host, clock));
    ASSERT_TRUE(created.ok()) << created.error().message();
    auto events = std::move(*created->take_events());
    created->play();
    auto first = rt.block_on(next_event(events));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, Kind::Playing);
    auto second = rt.block_on(next_event(events));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, Kind::TimeUpdate);
    { auto gone = std::move(*created); }
    for (;;) {
        auto next = rt.block_on(next_event(events));
        if (!next) break;
    }
    // The handle both cancels the loop and drops the request sender; either ends it.
    EXPECT_TRUE(logs.contains(log::Level::Debug, "Playback session terminated") ||
                logs.contains(log::Level::Debug, "Playback request channel closed"));
}

}  // namespace
}  // namespace velmora::playback
