// The playback service over recording renderer threads, a fake audio output and a real session:
// start-up, seeks after timeline changes, parameters, frames with their layer boxes, missing
// model files, a first message other than the snapshot and a renderer that goes away.

#include <gtest/gtest.h>

#include <mutex>

#include "service/services/playback/mod.hpp"
#include "store_support.hpp"
#include "velmora/audio_sink/fake_host.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::service::playback {
namespace {

using namespace std::chrono_literals;
using namespace velmora::playback_test;
namespace vp = velmora::playback;
using Message = app::PlaybackMainMessage;
using Outgoing = app::PlaybackServiceMessage;

struct Seen {
    std::string kind;
    double time = 0.0;
    vp::SeekId seek_id = 0;
    std::string key, value;
};

// One renderer thread that only records its requests and keeps the session's channels. The
// video one answers a seek with an urgent frame at the sought time when `frame_on_seek`.
struct Recorder {
    std::mutex m;
    std::vector<Seen> seen;
    std::optional<vp::ChannelSender<vp::VideoSourceMessage>> frames, urgent;
    std::optional<vp::ChannelSender<vp::AudioSourceMessage>> audio;
    bool frame_on_seek = false;
    // Lets the channels go at the first render: the session finds them disconnected.
    bool drop_on_render = false;

    std::vector<Seen> of(const std::string& kind) {
        std::lock_guard lock(m);
        std::vector<Seen> out;
        for (const auto& s : seen)
            if (s.kind == kind) out.push_back(s);
        return out;
    }
};

std::thread record(std::shared_ptr<Recorder> r, runtime::Receiver<RendererRequest> rx) {
    return std::thread([r, rx = std::move(rx)]() mutable {
        for (;;) {
            auto request = rx.blocking_recv();
            if (!request) return;
            std::lock_guard lock(r->m);
            auto& v = request->value;
            if (std::holds_alternative<RendererRequest::SetTimeline>(v)) {
                r->seen.push_back({"timeline"});
            } else if (auto* reg = std::get_if<RendererRequest::RegisterVideoSource>(&v)) {
                r->seen.push_back({"video"});
                r->frames = reg->main;
                r->urgent = reg->urgent;
            } else if (auto* reg = std::get_if<RendererRequest::RegisterAudioSource>(&v)) {
                r->seen.push_back({"audio"});
                r->audio = reg->channel;
            } else if (auto* p = std::get_if<RendererRequest::SetParameter>(&v)) {
                r->seen.push_back({"param", 0.0, 0, p->key, p->value});
            } else if (auto* s = std::get_if<RendererRequest::Seek>(&v)) {
                r->seen.push_back({"seek", s->time, s->seek_id});
                if (r->frame_on_seek && r->urgent) {
                    auto frame = std::make_shared<sample::test::MemoryVideoSample>(
                        2, 2, sample::Time{static_cast<std::int64_t>(s->time * 1000), 1000},
                        sample::VideoSampleFormat::BGRA,
                        std::vector<sample::test::MemoryVideoSample::Plane>{
                            {std::vector<std::byte>(16), 8}});
                    render::VideoMetadata boxes;
                    boxes.layers.push_back(render::LayerBoundingBox{});
                    (void)r->urgent->try_send(vp::VideoSourceMessage::sample(
                        s->seek_id, frame, std::make_shared<const render::VideoMetadata>(boxes)));
                }
            } else if (std::holds_alternative<RendererRequest::Render>(v)) {
                if (r->drop_on_render) {
                    r->frames.reset();
                    r->urgent.reset();
                    r->audio.reset();
                    return;
                }
            } else {
                r->seen.push_back({"terminate"});
                return;
            }
        }
    });
}

std::shared_ptr<audio_sink::test::FakeHost> fake_host() {
    auto host = std::make_shared<audio_sink::test::FakeHost>();
    auto device = std::make_shared<audio_sink::test::FakeDevice>();
    device->device_name = "fake";
    device->ranges = {{2, 44100, 48000, std::nullopt, audio_sink::OutputSampleFormat::F32}};
    host->default_device = device;
    host->devices = {device};
    return host;
}

// A host handed to the service that forwards to a fake one the test keeps.
class SharedHost final : public audio_sink::AudioHost {
public:
    explicit SharedHost(std::shared_ptr<audio_sink::AudioHost> h) : h_(std::move(h)) {}
    std::optional<audio_sink::AudioDevicePtr> default_output_device() override {
        return h_->default_output_device();
    }
    Result<std::vector<audio_sink::AudioDevicePtr>> output_devices() override {
        return h_->output_devices();
    }

private:
    std::shared_ptr<audio_sink::AudioHost> h_;
};

struct Fixture {
    std::shared_ptr<Recorder> video = std::make_shared<Recorder>();
    std::shared_ptr<Recorder> audio = std::make_shared<Recorder>();
    std::shared_ptr<audio_sink::AudioHost> host = fake_host();
    bool models_missing = false;
    int thread_starts = 0;
    runtime::Sender<Message> to_service;
    runtime::Receiver<Outgoing> from_service;
    runtime::CancellationToken termination;
    std::optional<render::RendererOptions> video_options, audio_options;

    runtime::JoinHandle<Status> start(store::PlaybackArgs args) {
        auto [tx, rx] = runtime::channel<Message>(32);
        auto [out_tx, out_rx] = runtime::channel<Outgoing>(256);
        to_service = std::move(tx);
        from_service = std::move(out_rx);
        PlaybackServiceLinks links;
        links.create_pool = [] {
            return shared_pool::create_producer_pool(execution_scope::ExecutionScope::Dev,
                                                     shared_pool::default_producer_pool_options());
        };
        links.resolve_models =
            [this]() -> Result<shared::timeline::render::NoiseCancellingModelPaths> {
            if (models_missing) return Err("Resource not found: /x/nnnoiseless.rnn");
            return shared::timeline::render::NoiseCancellingModelPaths{"/m/dfn.tar.gz",
                                                                       "/m/nn.rnn"};
        };
        links.threads = [this](render::RendererOptions v, render::RendererOptions a) {
            ++thread_starts;
            video_options = v;
            audio_options = a;
            RendererThreads t;
            t.video = [r = video](runtime::Receiver<RendererRequest> rx) {
                return record(r, std::move(rx));
            };
            t.audio = [r = audio](runtime::Receiver<RendererRequest> rx) {
                return record(r, std::move(rx));
            };
            return t;
        };
        links.open_audio_host = [h = host] { return std::make_unique<SharedHost>(h); };
        auto sink = [out_tx = std::move(out_tx)](Outgoing m) -> runtime::Task<Status> {
            auto sent = co_await out_tx.send(std::move(m));
            if (!sent) co_return Err("closed");
            co_return ok();
        };
        return runtime::spawn(run_playback_service(std::move(args), std::move(rx), std::move(sink),
                                                   termination, std::move(links)));
    }

    void send(Message m) { ASSERT_EQ(to_service.try_send(std::move(m)), runtime::TrySend::Sent); }

    // The next outgoing message, or nothing after 3 s.
    runtime::Task<std::optional<Outgoing>> next() {
        auto got = co_await runtime::select(
            from_service.on_recv(), runtime::on_deadline(runtime::steady_clock().now() + 3s));
        if (got.index() == 1) co_return std::nullopt;
        co_return std::move(std::get<0>(got));
    }
    // Skips to the next report that `match` accepts.
    template <typename F>
    runtime::Task<std::optional<Outgoing::UpdatePlayback>> update_where(F match) {
        for (;;) {
            auto m = co_await next();
            if (!m) co_return std::nullopt;
            if (m->is_update_playback() && match(m->as_update_playback()))
                co_return m->as_update_playback();
        }
    }
};

store::PlaybackArgs args_for(std::string project = "p") {
    store::PlaybackArgs a;
    a.project_id = std::move(project);
    a.resolution = {1280, 720};
    a.quality = store::PlaybackQuality::Fast;
    a.win32_use_hardware_decoding = false;
    return a;
}

Message snapshot(store::Store s) {
    return Message(Message::StoreSnapshot{std::move(s)});
}
Message patch(std::vector<store::GenericPatchRecord> records) {
    return Message(Message::StorePatch{std::move(records)});
}

// Waits up to 3 s for the recorder to have seen a seek to `time`.
runtime::Task<bool> seek_seen(Recorder& r, double time) {
    for (int i = 0; i < 300; ++i) {
        for (const auto& s : r.of("seek"))
            if (std::abs(s.time - time) < 1e-9) co_return true;
        co_await runtime::sleep(10ms);
    }
    co_return false;
}

template <typename T>
T run(runtime::Task<T> task) {
    runtime::Runtime rt({.worker_threads = 1, .current_thread = true});
    return rt.block_on(std::move(task));
}

runtime::Task<void> startup_and_seeks_after_timeline_changes(Fixture& f) {
    auto service = f.start(args_for());
    f.send(snapshot(store_with(project_of(20.0))));
    // The first report: paused at 0 with the first timeline's duration and no boxes.
    auto first = co_await f.update_where([](auto&) { return true; });
    EXPECT_TRUE(first.has_value());
    if (!first) co_return;
    EXPECT_EQ(first->status, store::PlaybackStatus::Paused);
    EXPECT_EQ(first->time, 0.0);
    EXPECT_DOUBLE_EQ(first->duration, 20.0);
    EXPECT_FALSE(first->metadata.has_value());
    co_await runtime::sleep(100ms);  // the recording threads take their requests
    EXPECT_EQ(f.video->of("video").size(), 1u);
    EXPECT_EQ(f.audio->of("audio").size(), 1u);
    EXPECT_EQ(f.video->of("timeline").size(), 1u);

    // Paused at 12 s: the new duration decides where the picture is drawn again.
    const struct {
        double duration;
        double target;
    } cases[] = {{10.0, 9.9}, {20.0, 12.0}, {0.0, -0.1}};
    std::uint32_t sequence = 11;
    for (const auto& c : cases) {
        f.send(Message(Message::Seek{12.0}));
        auto at12 = co_await f.update_where([](auto& u) { return u.time == 12.0; });
        EXPECT_TRUE(at12.has_value());
        f.send(patch({segment_length(sequence++, c.duration)}));
        auto changed = co_await f.update_where([&](auto& u) { return u.duration == c.duration; });
        EXPECT_TRUE(changed.has_value()) << c.duration;
        const bool video_sought = co_await seek_seen(*f.video, c.target);
        const bool audio_sought = co_await seek_seen(*f.audio, c.target);
        EXPECT_TRUE(video_sought) << c.target;
        EXPECT_TRUE(audio_sought) << c.target;
    }
    // Neither a timeline kind nor the selection: rebuilt, but nothing reaches the threads.
    const auto timelines = f.video->of("timeline").size();
    f.send(patch({rename(sequence++, "renamed")}));
    // The selection reaches them, as does a timeline patch of another project.
    f.send(patch({selection(sequence++, {store::TimelineSelection{"s", "a1"}})}));
    auto after = co_await f.update_where([](auto&) { return true; });
    EXPECT_TRUE(after.has_value());
    co_await runtime::sleep(200ms);
    EXPECT_EQ(f.video->of("timeline").size(), timelines + 1);
    EXPECT_EQ(f.audio->of("timeline").size(), timelines + 1);

    // A parameter reaches both threads; paused, the picture is sought again where it stands.
    const auto seeks = f.video->of("seek").size();
    f.send(Message(Message::SetParameter{"skip_transitions", "true"}));
    co_await runtime::sleep(200ms);
    EXPECT_EQ(f.video->of("param").size(), 1u);
    EXPECT_EQ(f.audio->of("param").size(), 1u);
    EXPECT_GT(f.video->of("seek").size(), seeks);

    f.termination.cancel();
    auto ended = co_await service;
    EXPECT_TRUE(ended.ok() && ended->ok());
}

TEST(PlaybackService, StartsThenSeeksAfterTimelineChangesAndRelaysParameters) {
    log::LogCapture logs;
    Fixture f;
    run(startup_and_seeks_after_timeline_changes(f));
    // The records the service built: video at 30 fps with the Fast scale, audio at 48 kHz.
    ASSERT_TRUE(f.video_options && f.audio_options);
    EXPECT_EQ(f.video_options->fps, 30u);
    EXPECT_EQ(f.video_options->scale_divisor, 1.5f);
    EXPECT_TRUE(f.video_options->limit_source_size);
    EXPECT_FALSE(f.video_options->no_effects);
    EXPECT_FALSE(f.video_options->hardware_decoding);
    EXPECT_EQ(f.video_options->mode, render::RendererMode::VideoOnly);
    EXPECT_EQ(f.audio_options->sample_rate, 48000u);
    EXPECT_TRUE(f.audio_options->auto_noise_cancelling_engine);
    EXPECT_EQ(f.audio_options->nnnoiseless_model_path, std::filesystem::path("/m/nn.rnn"));
    EXPECT_EQ(f.audio_options->mode, render::RendererMode::AudioOnly);
    EXPECT_TRUE(logs.contains(log::Level::Info, "Starting playback loop..."));
}

runtime::Task<void> frames_and_missing_models(Fixture& f) {
    f.video->frame_on_seek = true;
    f.models_missing = true;
    auto service = f.start(args_for("absent"));
    f.send(snapshot(store_with(project_of(5.0))));
    auto first = co_await f.update_where([](auto&) { return true; });
    EXPECT_TRUE(first.has_value());
    if (first) EXPECT_EQ(first->duration, 0.0);  // the project is not in the store
    f.send(Message(Message::Seek{1.0}));
    // The urgent frame: its packet, then a report with its boxes.
    bool packet = false;
    std::optional<Outgoing::UpdatePlayback> boxed;
    for (int i = 0; i < 20 && !boxed; ++i) {
        auto m = co_await f.next();
        if (!m) break;
        if (m->is_video_packet()) packet = true;
        if (m->is_update_playback() && m->as_update_playback().metadata)
            boxed = m->as_update_playback();
    }
    EXPECT_TRUE(packet);
    EXPECT_TRUE(boxed.has_value());
    if (boxed) EXPECT_EQ((*boxed->metadata)->layers.size(), 1u);
    f.to_service.reset();
    auto ended = co_await service;
    EXPECT_TRUE(ended.ok() && ended->ok());
}

TEST(PlaybackService, FramesCarryTheirBoxesAndMissingModelFilesOnlyWarn) {
    log::LogCapture logs;
    Fixture f;
    run(frames_and_missing_models(f));
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "Noise cancelling models unavailable, playing without them: "
                              "Resource not found: /x/nnnoiseless.rnn"));
    ASSERT_TRUE(f.audio_options.has_value());
    EXPECT_FALSE(f.audio_options->nnnoiseless_model_path.has_value());
    EXPECT_TRUE(logs.contains(log::Level::Debug, "Playback handler terminated"));
}

runtime::Task<Status> first_message_play(Fixture& f) {
    auto service = f.start(args_for());
    f.send(Message(Message::Play{}));
    auto ended = co_await service;
    co_return ended.ok() ? *ended : Status(Err("panicked"));
}

runtime::Task<Status> renderer_goes_away(Fixture& f) {
    f.video->drop_on_render = true;
    auto service = f.start(args_for());
    f.send(snapshot(store_with(project_of(5.0))));
    auto ended = co_await service;
    co_return ended.ok() ? *ended : Status(Err("panicked"));
}

TEST(PlaybackService, EndsOnAFirstMessageOtherThanTheSnapshotAndOnASessionError) {
    log::LogCapture logs;
    Fixture f;
    auto status = run(first_message_play(f));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "Failed to wait for store snapshot in playback service");
    ASSERT_NE(status.error().cause(), nullptr);
    EXPECT_EQ(status.error().cause()->message(), "Expected StoreSnapshot message");
    EXPECT_EQ(f.thread_starts, 0);

    Fixture gone;
    auto failed = run(renderer_goes_away(gone));
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(logs.contains(log::Level::Error, "Playback error: channel disconnected"));
}

}  // namespace
}  // namespace velmora::service::playback
