// The player's decoder workers over a scripted decoder, and the player service over them with a
// real session and a fake audio output: seek ids, start offsets, urgent frames, ends of stream,
// read errors, back-pressure and the duration that media updates make.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "service/services/player/mod.hpp"
#include "velmora/audio_sink/fake_host.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::service::player {
namespace {

using namespace std::chrono_literals;
namespace vp = velmora::playback;

// What the scripted decoders were asked, shared with the test.
struct DecoderLog {
    std::mutex m;
    // A seek lands this much before its target (as at a key frame).
    double seek_lag = 0.0;
    std::vector<std::string> opened;
    std::vector<double> seeks;
    int reads = 0;
};

// Items every 0.5 s of file time from where it was sought: video frames or audio chunks (by
// `audio`), `count` of them from 0; a read error at `fail_at` reads.
class ScriptedDecoder final : public decode::Decoder {
public:
    ScriptedDecoder(std::shared_ptr<DecoderLog> log, bool audio, int count, int fail_at)
        : log_(std::move(log)), audio_(audio), count_(count), fail_at_(fail_at) {}
    Status seek(double seconds) override {
        std::lock_guard lock(log_->m);
        log_->seeks.push_back(seconds);
        next_ = static_cast<int>(std::max(0.0, seconds - log_->seek_lag) * 2);
        return {};
    }
    Result<std::optional<decode::DecodedSample>> read() override {
        int reads = 0;
        {
            std::lock_guard lock(log_->m);
            reads = ++log_->reads;
        }
        if (reads == fail_at_) return Err("corrupt packet");
        if (next_ >= count_) return std::optional<decode::DecodedSample>();
        const sample::Time t{next_ * 500, 1000};
        ++next_;
        if (audio_) {
            sample::AudioSamplePtr chunk = std::make_shared<sample::test::MemoryAudioSample>(
                1000, sample::mono_layout(), t, std::vector<float>(10));
            return std::optional<decode::DecodedSample>(decode::DecodedSample{chunk});
        }
        sample::VideoSamplePtr frame = std::make_shared<sample::test::MemoryVideoSample>(
            2, 2, t, sample::VideoSampleFormat::BGRA,
            std::vector<sample::test::MemoryVideoSample::Plane>{{std::vector<std::byte>(16), 8}});
        return std::optional<decode::DecodedSample>(decode::DecodedSample{frame});
    }
    Result<double> duration() const override { return count_ * 0.5; }
    void log_diagnostics() const override {}
    std::string_view kind_name() const override { return "FFmpeg"; }

private:
    std::shared_ptr<DecoderLog> log_;
    bool audio_;
    int count_;
    int fail_at_;
    int next_ = 0;
};

DecoderOpener opener(std::shared_ptr<DecoderLog> log, bool audio, int count = 6, int fail_at = 0) {
    return [=](decode::DecoderOptions options) -> Result<std::unique_ptr<decode::Decoder>> {
        {
            std::lock_guard lock(log->m);
            log->opened.push_back(options.path.string());
        }
        return std::unique_ptr<decode::Decoder>(
            std::make_unique<ScriptedDecoder>(log, audio, count, fail_at));
    };
}

bool logged(log::LogCapture& logs, log::Level level, const std::string& part) {
    for (const auto& l : logs.lines())
        if (l.level == level && l.message.find(part) != std::string::npos) return true;
    return false;
}

double seconds(const sample::Time& t) {
    return static_cast<double>(t.value) / static_cast<double>(t.timescale);
}

template <typename T>
std::vector<T> take_all(vp::PeekableReceiver<T>& rx) {
    std::vector<T> out;
    for (;;) {
        auto taken = rx.take();
        if (!taken || !*taken) return out;
        out.push_back(std::move(**taken));
    }
}

using Request = DecoderRequest;

struct WorkerRun {
    Status status;
    std::vector<vp::VideoSourceMessage> video, urgent;
    std::vector<vp::AudioSourceMessage> audio;
};

// Runs a worker over `requests` (then a closed channel) with channels of `slots`.
WorkerRun run_worker(std::shared_ptr<DecoderLog> log, bool audio, double offset,
                     std::vector<Request> requests, std::size_t slots = 30, int count = 6,
                     int fail_at = 0) {
    auto [video_tx, video_rx] = vp::playback_channel<vp::VideoSourceMessage>(slots);
    auto [urgent_tx, urgent_rx] = vp::playback_channel<vp::VideoSourceMessage>(30);
    auto [audio_tx, audio_rx] = vp::playback_channel<vp::AudioSourceMessage>(slots);
    auto [tx, rx] = runtime::channel<Request>(64);
    if (audio) {
        (void)tx.try_send(Request{Request::RegisterAudioSource{audio_tx}});
    } else {
        (void)tx.try_send(Request{Request::RegisterVideoSource{video_tx, urgent_tx}});
    }
    for (auto& r : requests) EXPECT_EQ(tx.try_send(std::move(r)), runtime::TrySend::Sent);
    tx.reset();
    video_tx.reset();
    urgent_tx.reset();
    audio_tx.reset();
    DecoderWorkerInputs in;
    in.media_id = "m";
    in.kind = audio ? store::PlayerMediaKind::Audio : store::PlayerMediaKind::Video;
    in.requests = std::move(rx);
    in.start_offset = offset;
    in.open = opener(log, audio, count, fail_at);
    WorkerRun out;
    out.status = run_player_decoder_worker(std::move(in));
    out.video = take_all(video_rx);
    out.urgent = take_all(urgent_rx);
    out.audio = take_all(audio_rx);
    return out;
}

Request media(std::string path = "/m.mp4") {
    return Request{Request::NewMedia{std::move(path)}};
}
Request seek(double t, vp::SeekId id) {
    return Request{Request::Seek{t, id}};
}
Request buffer(double t) {
    return Request{Request::BufferRequest{t}};
}

TEST(PlayerDecoderWorker, SeekIdsAndRequestsBeforeTheMediaAreIgnored) {
    auto log = std::make_shared<DecoderLog>();
    // Before NewMedia nothing decodes; then seek 0 (the id before any seek) and a repeated id
    // do nothing.
    auto r =
        run_worker(log, false, 0.0,
                   {seek(1.0, 1), buffer(0.0), media(), seek(2.0, 0), seek(1.0, 1), seek(2.0, 1)});
    ASSERT_TRUE(r.status.ok()) << r.status.error().message();
    EXPECT_EQ(log->opened, (std::vector<std::string>{"/m.mp4"}));
    EXPECT_EQ(log->seeks, (std::vector<double>{0.0, 1.0}));
    // The media's frames from 0 (to its end), then those from 1 s with seek id 1, each batch
    // ended; the first frame after the seek also went to the urgent channel.
    ASSERT_EQ(r.urgent.size(), 1u);
    EXPECT_EQ(r.urgent[0].seek_id, 1);
    EXPECT_EQ(seconds(r.urgent[0].frame->time()), 1.0);
    ASSERT_EQ(r.video.size(), 6u + 1u + 4u + 1u);
    EXPECT_TRUE(r.video[6].is_end());
    EXPECT_EQ(r.video[6].seek_id, 0);
    EXPECT_EQ(r.video[7].seek_id, 1);
    EXPECT_EQ(r.video[7].frame, r.urgent[0].frame);
    EXPECT_TRUE(r.video.back().is_end());
    EXPECT_EQ(r.video.back().seek_id, 1);
}

TEST(PlayerDecoderWorker, StartOffsetsShiftTimesAndTheFirstSecondsAreKept) {
    struct Case {
        const char* name;
        double offset;
        double sought;       // where NewMedia put the decoder
        double first_time;   // the first chunk's media time
        std::size_t chunks;  // delivered before the end
        bool warned;
    };
    const Case cases[] = {
        {"offset 1.5", 1.5, 1.5, 0.0, 3, false},
        {"no offset", 0.0, 0.0, 0.0, 6, false},
        {"negative", -2.0, 0.0, 0.0, 6, true},
        {"not finite", std::nan(""), 0.0, 0.0, 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::LogCapture logs;
        auto log = std::make_shared<DecoderLog>();
        auto r = run_worker(log, true, c.offset, {media("/a.wav")});
        ASSERT_TRUE(r.status.ok()) << r.status.error().message();
        ASSERT_EQ(log->seeks.size(), 1u);
        EXPECT_EQ(log->seeks[0], c.sought);
        ASSERT_EQ(r.audio.size(), c.chunks + 1);
        EXPECT_EQ(seconds(r.audio[0].sample->time()), c.first_time);
        EXPECT_TRUE(r.audio.back().is_end());
        EXPECT_EQ(logged(logs, log::Level::Warn, "Invalid start offset"), c.warned);
    }
    // After a seek that lands early, chunks before the target are dropped; one at it is kept.
    auto log = std::make_shared<DecoderLog>();
    log->seek_lag = 0.5;
    log::LogCapture logs;
    auto r = run_worker(log, true, 0.0, {media(), seek(1.0, 1)});
    ASSERT_TRUE(r.status.ok());
    EXPECT_TRUE(logs.contains(log::Level::Debug, "Skipping audio sample with time 0.5"));
    std::vector<double> kept;
    for (const auto& m : r.audio)
        if (!m.is_end() && m.seek_id == 1) kept.push_back(seconds(m.sample->time()));
    EXPECT_EQ(kept, (std::vector<double>{1.0, 1.5, 2.0, 2.5}));
}

TEST(PlayerDecoderWorker, BackPressureEndsAndReadErrors) {
    // Two free slots are needed to go on: a channel of 3 takes two frames and waits.
    auto log = std::make_shared<DecoderLog>();
    auto full = run_worker(log, false, 0.0, {media()}, 3);
    EXPECT_EQ(full.video.size(), 2u);

    log::LogCapture logs;
    auto failing = std::make_shared<DecoderLog>();
    auto r = run_worker(failing, false, 0.0, {media(), seek(0.5, 2)}, 30, 6, 2);
    ASSERT_TRUE(r.status.ok());
    // The read error ends the stream with the seek id then in force; the next seek decodes again.
    ASSERT_GE(r.video.size(), 3u);
    EXPECT_FALSE(r.video[0].is_end());
    EXPECT_TRUE(r.video[1].is_end());
    EXPECT_EQ(r.video[1].seek_id, 0);
    EXPECT_EQ(r.video[2].seek_id, 2);
    EXPECT_TRUE(logs.contains(log::Level::Error,
                              "Failed to read sample from decoder (media_id=m, kind=Video), "
                              "sending EOF to video and audio: corrupt packet"));

    // A decoder that cannot be opened ends the worker.
    auto [tx, rx] = runtime::channel<Request>(8);
    (void)tx.try_send(media());
    DecoderWorkerInputs in;
    in.media_id = "m";
    in.requests = std::move(rx);
    in.open = [](decode::DecoderOptions) -> Result<std::unique_ptr<decode::Decoder>> {
        return Err("no such file");
    };
    auto status = run_player_decoder_worker(std::move(in));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "Failed to create decoder for new media");
}

TEST(PlayerDecoderParticipant, NamesAndClosedWorkers) {
    auto [tx, rx] = runtime::channel<Request>(8);
    PlayerDecoderParticipant video("m", store::PlayerMediaKind::Video, tx, std::thread());
    PlayerDecoderParticipant audio("m", store::PlayerMediaKind::Audio, tx, std::thread());
    EXPECT_EQ(video.name(), "m-video");
    EXPECT_EQ(audio.name(), "m-audio");
    rx = {};
    runtime::Runtime rt({.worker_threads = 1, .current_thread = true});
    auto sent = rt.block_on(video.render(true, 1.0));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message(), "failed to send value on channel: channel closed");
}

// The service: two tracks of one file, a media update, and the duration rule.
struct PlayerFixture {
    std::shared_ptr<DecoderLog> log = std::make_shared<DecoderLog>();
    runtime::Sender<app::PlayerMainMessage> to_service;
    runtime::Receiver<app::PlayerServiceMessage> from_service;
    runtime::CancellationToken termination;
};

class ForwardHost final : public audio_sink::AudioHost {
public:
    ForwardHost() {
        device_->device_name = "fake";
        device_->ranges = {{2, 44100, 48000, std::nullopt, audio_sink::OutputSampleFormat::F32}};
    }
    std::optional<audio_sink::AudioDevicePtr> default_output_device() override { return device_; }
    Result<std::vector<audio_sink::AudioDevicePtr>> output_devices() override {
        return std::vector<audio_sink::AudioDevicePtr>{device_};
    }

private:
    std::shared_ptr<audio_sink::test::FakeDevice> device_ =
        std::make_shared<audio_sink::test::FakeDevice>();
};

// The next report whose duration is `duration`, or nothing after 3 s.
runtime::Task<std::optional<app::PlayerServiceMessage::UpdatePlayer>> update_with(
    runtime::Receiver<app::PlayerServiceMessage>& rx, double duration) {
    const auto deadline = runtime::steady_clock().now() + 3s;
    for (;;) {
        auto got = co_await runtime::select(rx.on_recv(), runtime::on_deadline(deadline));
        if (got.index() == 1 || !std::get<0>(got)) co_return std::nullopt;
        auto& m = *std::get<0>(got);
        if (m.is_update_player() && m.as_update_player().duration == duration)
            co_return m.as_update_player();
    }
}

runtime::Task<void> media_updates(PlayerFixture& f) {
    auto [tx, rx] = runtime::channel<app::PlayerMainMessage>(32);
    auto [out_tx, out_rx] = runtime::channel<app::PlayerServiceMessage>(256);
    f.from_service = std::move(out_rx);
    store::PlayerArgs args;
    args.medias = {store::PlayerMedia{"m", store::PlayerMediaKind::Video, std::nullopt},
                   store::PlayerMedia{"m", store::PlayerMediaKind::Audio, 2.0},
                   store::PlayerMedia{"other", store::PlayerMediaKind::Audio, std::nullopt}};
    PlayerServiceLinks links;
    links.create_pool = [] {
        return shared_pool::create_producer_pool(execution_scope::ExecutionScope::Dev,
                                                 shared_pool::default_producer_pool_options());
    };
    links.open_decoder = opener(f.log, false, 2);
    links.open_audio_host = [] { return std::make_unique<ForwardHost>(); };
    auto sink = [out_tx = std::move(out_tx)](app::PlayerServiceMessage m) -> runtime::Task<Status> {
        auto sent = co_await out_tx.send(std::move(m));
        if (!sent) co_return Err("closed");
        co_return ok();
    };
    auto service = runtime::spawn(run_player_handler(
        std::move(args), std::move(rx), std::move(sink), f.termination, std::move(links)));
    using M = app::PlayerMainMessage;
    (void)tx.try_send(M(M::MediaUpdate{"m", "/f.mp4", 0.0, 8.0}));
    auto first = co_await update_with(f.from_service, 8.0);
    EXPECT_TRUE(first.has_value());
    // 10 − 4 is less than 8: the duration stays; 12 − 2 is more and grows it. An id that no
    // media has still reports.
    (void)tx.try_send(M(M::MediaUpdate{"nobody", "/x.mp4", 4.0, 10.0}));
    (void)tx.try_send(M(M::MediaUpdate{"nobody", "/x.mp4", 2.0, 12.0}));
    auto grown = co_await update_with(f.from_service, 10.0);
    EXPECT_TRUE(grown.has_value());
    f.termination.cancel();
    auto ended = co_await service;
    EXPECT_TRUE(ended.ok() && ended->ok());
}

TEST(PlayerService, MediaUpdatesReachEveryWorkerOfTheMediaAndTheDurationNeverShrinks) {
    PlayerFixture f;
    runtime::Runtime rt({.worker_threads = 1, .current_thread = true});
    rt.block_on(media_updates(f));
    // Both tracks of "m" opened the file, the video one first; "other" got nothing.
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard lock(f.log->m);
            if (f.log->opened.size() >= 2) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(f.log->m);
    EXPECT_EQ(f.log->opened, (std::vector<std::string>{"/f.mp4", "/f.mp4"}));
}

}  // namespace
}  // namespace velmora::service::player
