#include "service/services/playback/render.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "velmora/log/log.hpp"
#include "velmora/render/model/timeline.hpp"
#include "velmora/render/renderer.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::service::playback {

namespace vp = velmora::playback;

namespace {

double time_of(const sample::AudioSample& chunk) {
    const auto t = chunk.time();
    return static_cast<double>(t.value) / static_cast<double>(t.timescale);
}

// The renderer made by create_renderer with only its audio part.
class AudioOnlyRenderer final : public AudioLoopRenderer {
public:
    explicit AudioOnlyRenderer(std::unique_ptr<render::Renderer> renderer)
        : renderer_(std::move(renderer)) {}

    void set_timeline(render::RenderTimeline timeline) override {
        render::set_renderer_timeline(*renderer_, std::move(timeline));
    }
    Status seek(double time) override {
        render::convert_render_time(*renderer_, time);
        return {};
    }
    bool has_audio() const override { return renderer_->audio != nullptr; }
    bool has_timeline() const override { return renderer_->timeline.has_value(); }
    Result<std::optional<sample::AudioSamplePtr>> render_audio_until() override {
        return render::render_audio_until(*renderer_->audio, *renderer_->timeline,
                                          renderer_->duration);
    }

private:
    std::unique_ptr<render::Renderer> renderer_;
};

// The loop's state between requests.
struct AudioLoop {
    std::unique_ptr<AudioLoopRenderer> renderer;
    std::optional<vp::ChannelSender<vp::AudioSourceMessage>> channel;
    vp::SeekId last_seek = 0;
    double target = 0.0;
};

enum class BatchEnd { Waiting, Finished };

// Renders into the channel while it has room and the budget lasts. Finished: the channel is
// closed and the loop ends with success.
runtime::Task<Result<BatchEnd>> fill(AudioLoop& loop, runtime::Clock& clock) {
    const auto started = clock.now();
    const auto& channel = *loop.channel;
    while (channel.free_slots() >= 1 && clock.now() - started <= kRenderBudget) {
        if (!loop.renderer->has_audio()) co_return Err("Audio renderer is not enabled");
        if (!loop.renderer->has_timeline())
            co_return Err("Unable to render audio without a timeline");
        auto chunk = loop.renderer->render_audio_until();
        if (!chunk) co_return Err(std::move(chunk).error());
        if (!*chunk) {
            auto sent = co_await channel.send(vp::AudioSourceMessage::end(loop.last_seek));
            if (!sent) {
                log::info(kRenderLogTarget, "Audio source channel closed, terminating renderer");
                co_return BatchEnd::Finished;
            }
            co_return BatchEnd::Waiting;
        }
        const double time = time_of(***chunk);
        if (time < loop.target) {
            log::debug(kRenderLogTarget, "Skipping audio sample with time {}", time);
            continue;
        }
        auto sent = co_await channel.send(
            vp::AudioSourceMessage::make_sample(loop.last_seek, std::move(**chunk)));
        if (!sent) {
            log::info(kRenderLogTarget, "Audio source channel closed, terminating renderer");
            co_return BatchEnd::Finished;
        }
    }
    co_return BatchEnd::Waiting;
}

// The renderer made by create_renderer with only its video part.
class VideoOnlyRenderer final : public VideoLoopRenderer {
public:
    explicit VideoOnlyRenderer(std::unique_ptr<render::Renderer> renderer)
        : renderer_(std::move(renderer)) {}

    void set_timeline(render::RenderTimeline timeline) override {
        render::set_renderer_timeline(*renderer_, std::move(timeline));
    }
    void seek(double time) override { render::convert_render_time(*renderer_, time); }
    bool has_timeline() const override { return renderer_->timeline.has_value(); }
    bool set_skip_transitions(bool skip) override {
        if (!renderer_->video) return false;
        renderer_->video->skip_transitions = skip;
        return true;
    }
    runtime::Task<Result<std::optional<render::RenderedVideoFrame>>> render_next() override {
        return render::render_next_video_frame(*renderer_);
    }

private:
    std::unique_ptr<render::Renderer> renderer_;
};

double frame_time(const sample::VideoSample& frame) {
    const auto t = frame.time();
    return static_cast<double>(t.value) / static_cast<double>(t.timescale);
}

struct VideoLoop {
    std::unique_ptr<VideoLoopRenderer> renderer;
    std::optional<vp::ChannelSender<vp::VideoSourceMessage>> frames;
    std::optional<vp::ChannelSender<vp::VideoSourceMessage>> urgent_frames;
    vp::SeekId last_seek = 0;
    double target = 0.0;
    bool urgent = false;
};

void log_video_closed() {
    log::info(kRenderLogTarget, "Video source channel closed, terminating renderer");
}

// One burst: renders while the frames channel has room and the budget lasts.
runtime::Task<Result<BatchEnd>> burst(VideoLoop& loop, runtime::Clock& clock) {
    const auto started = clock.now();
    const auto& frames = *loop.frames;
    while (frames.free_slots() >= 1 && clock.now() - started <= kRenderBudget) {
        auto rendering = loop.renderer->render_next();
        auto rendered = co_await std::move(rendering);
        if (!rendered) co_return Err(std::move(rendered).error());
        if (!*rendered) {
            auto sent = co_await frames.send(vp::VideoSourceMessage::end(loop.last_seek));
            if (!sent) {
                log_video_closed();
                co_return BatchEnd::Finished;
            }
            co_return BatchEnd::Waiting;
        }
        auto& frame = **rendered;
        const double time = frame_time(*frame.frame);
        if (loop.urgent) {
            if (std::abs(time - loop.target) > 0.1) {
                log::debug(kRenderLogTarget, "Skipping urgent video sample with time {}", time);
                continue;
            }
        } else if (time < loop.target) {
            log::debug(kRenderLogTarget, "Skipping video sample with time {}", time);
            continue;
        }
        // One list for both messages: handed on, never copied.
        auto metadata = std::make_shared<const render::VideoMetadata>(
            render::VideoMetadata{std::move(frame.boxes)});
        if (loop.urgent && loop.urgent_frames) {
            auto offered = loop.urgent_frames->try_send(
                vp::VideoSourceMessage::sample(loop.last_seek, frame.frame, metadata));
            if (!offered)
                log::warn(kRenderLogTarget, "Error while sending urgent video sample, ignoring");
            loop.urgent = false;
        }
        auto sent = co_await frames.send(
            vp::VideoSourceMessage::sample(loop.last_seek, std::move(frame.frame), metadata));
        if (!sent) {
            log_video_closed();
            co_return BatchEnd::Finished;
        }
    }
    co_return BatchEnd::Waiting;
}

// Runs a loop body on a single-threaded run time of its own at raised priority and logs its
// error as "<what> error: {}".
template <typename Body>
std::thread spawn_renderer_thread(std::string name, const char* what, Body body) {
    return runtime::spawn_thread(std::move(name), [what, body = std::move(body)]() mutable {
        raise_current_thread_priority();
        runtime::Runtime rt({.worker_threads = 1, .current_thread = true});
        auto status = rt.block_on(body());
        if (!status)
            log::error(kRenderLogTarget, "{} error: {}", what, status.error().chain_text());
    });
}

}  // namespace

AudioLoopRendererFactory audio_only_renderer(render::AudioRendererOptions options) {
    return [options = std::move(options)]() -> Result<std::unique_ptr<AudioLoopRenderer>> {
        render::RendererOptions full;
        static_cast<render::AudioRendererOptions&>(full) = options;
        full.mode = render::RendererMode::AudioOnly;
        auto renderer = TRY(render::create_renderer(full));
        return std::unique_ptr<AudioLoopRenderer>(
            std::make_unique<AudioOnlyRenderer>(std::move(renderer)));
    };
}

runtime::Task<Status> run_audio_renderer(AudioLoopRendererFactory create,
                                         runtime::Receiver<RendererRequest> requests,
                                         runtime::Clock& clock) {
    AudioLoop loop;
    {
        auto renderer = create();
        if (!renderer) co_return Err(std::move(renderer).error());
        loop.renderer = std::move(*renderer);
    }
    for (;;) {
        auto request = co_await requests.recv();
        if (!request) {
            log::debug(kRenderLogTarget,
                       "Audio renderer request channel closed, terminating renderer");
            co_return Status{};
        }
        bool batch = false;
        if (auto* set = std::get_if<RendererRequest::SetTimeline>(&request->value)) {
            loop.renderer->set_timeline(std::move(set->timeline));
        } else if (std::holds_alternative<RendererRequest::RegisterVideoSource>(request->value)) {
            log::warn(kRenderLogTarget,
                      "Video source registration request received in audio renderer, ignoring");
        } else if (auto* reg = std::get_if<RendererRequest::RegisterAudioSource>(&request->value)) {
            if (loop.channel) {
                log::warn(kRenderLogTarget,
                          "Audio source already registered, ignoring new registration");
            } else {
                loop.channel = std::move(reg->channel);
            }
        } else if (std::holds_alternative<RendererRequest::SetParameter>(request->value)) {
            // Parameters concern the video renderer only.
        } else if (auto* seek = std::get_if<RendererRequest::Seek>(&request->value)) {
            if (seek->seek_id == loop.last_seek) continue;
            auto moved = loop.renderer->seek(seek->time);
            if (!moved) co_return Err(std::move(moved).error());
            loop.last_seek = seek->seek_id;
            loop.target = seek->time;
            batch = true;
        } else if (auto* render = std::get_if<RendererRequest::Render>(&request->value)) {
            loop.target = render->time;
            batch = true;
        } else {
            log::debug(kRenderLogTarget,
                       "Renderer termination request received, terminating renderer");
            co_return Status{};
        }
        if (!batch) continue;
        if (!loop.channel) {
            log::warn(kRenderLogTarget, "No audio source registered, ignoring render request");
            continue;
        }
        // The session's first requests can come before the service's first timeline.
        if (!loop.renderer->has_timeline()) {
            log::debug(kRenderLogTarget, "No timeline set, ignoring render request");
            continue;
        }
        auto end = co_await fill(loop, clock);
        if (!end) co_return Err(std::move(end).error());
        if (*end == BatchEnd::Finished) co_return Status{};
    }
}

void raise_current_thread_priority() {
    // Time-critical rendering: a refusal (no privilege to lower the nice value) changes nothing.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);
}

std::thread spawn_audio_renderer_thread(AudioLoopRendererFactory create,
                                        runtime::Receiver<RendererRequest> requests) {
    return spawn_renderer_thread(
        "audio_renderer", "Audio renderer",
        [create = std::move(create), requests = std::move(requests)]() mutable {
            return run_audio_renderer(std::move(create), std::move(requests));
        });
}

VideoLoopRendererFactory video_only_renderer(render::RendererOptions options) {
    return [options = std::move(options)]() -> Result<std::unique_ptr<VideoLoopRenderer>> {
        render::RendererOptions video = options;
        video.mode = render::RendererMode::VideoOnly;
        auto renderer = TRY(render::create_renderer(video));
        return std::unique_ptr<VideoLoopRenderer>(
            std::make_unique<VideoOnlyRenderer>(std::move(renderer)));
    };
}

runtime::Task<Status> run_video_renderer(VideoLoopRendererFactory create,
                                         runtime::Receiver<RendererRequest> requests,
                                         runtime::Clock& clock) {
    VideoLoop loop;
    {
        auto renderer = create();
        if (!renderer) co_return Err(std::move(renderer).error());
        loop.renderer = std::move(*renderer);
    }
    for (;;) {
        auto request = co_await requests.recv();
        if (!request) {
            log::debug(kRenderLogTarget,
                       "Video renderer request channel closed, terminating renderer");
            co_return Status{};
        }
        bool batch = false;
        if (auto* set = std::get_if<RendererRequest::SetTimeline>(&request->value)) {
            loop.renderer->set_timeline(std::move(set->timeline));
        } else if (auto* reg = std::get_if<RendererRequest::RegisterVideoSource>(&request->value)) {
            if (loop.frames) {
                log::warn(kRenderLogTarget,
                          "Video source already registered, ignoring new registration");
            } else {
                loop.frames = std::move(reg->main);
                loop.urgent_frames = std::move(reg->urgent);
            }
        } else if (std::holds_alternative<RendererRequest::RegisterAudioSource>(request->value)) {
            log::warn(kRenderLogTarget,
                      "Audio source registration request received in video renderer, ignoring");
        } else if (auto* param = std::get_if<RendererRequest::SetParameter>(&request->value)) {
            // Only the exact text "true" turns the switch on.
            if (param->key == "skip_transitions")
                (void)loop.renderer->set_skip_transitions(param->value == "true");
        } else if (auto* seek = std::get_if<RendererRequest::Seek>(&request->value)) {
            if (seek->seek_id == loop.last_seek) continue;
            loop.renderer->seek(seek->time);
            loop.last_seek = seek->seek_id;
            loop.target = seek->time;
            loop.urgent = true;
            batch = true;
        } else if (auto* render = std::get_if<RendererRequest::Render>(&request->value)) {
            loop.target = render->time;
            loop.urgent = false;
            batch = true;
        } else {
            log::debug(kRenderLogTarget,
                       "Video renderer termination request received, terminating renderer");
            co_return Status{};
        }
        if (!batch) continue;
        if (!loop.frames) {
            log::warn(kRenderLogTarget, "No video source registered, ignoring render request");
            continue;
        }
        // The session's first requests can come before the service's first timeline.
        if (!loop.renderer->has_timeline()) {
            log::debug(kRenderLogTarget, "No timeline set, ignoring render request");
            continue;
        }
        auto end = co_await burst(loop, clock);
        if (!end) co_return Err(std::move(end).error());
        if (*end == BatchEnd::Finished) co_return Status{};
    }
}

std::thread spawn_video_renderer_thread(VideoLoopRendererFactory create,
                                        runtime::Receiver<RendererRequest> requests) {
    return spawn_renderer_thread(
        "video_renderer", "Video renderer",
        [create = std::move(create), requests = std::move(requests)]() mutable {
            return run_video_renderer(std::move(create), std::move(requests));
        });
}

RendererThreads renderer_threads(render::RendererOptions video, render::RendererOptions audio) {
    RendererThreads threads;
    threads.video = [video = std::move(video)](runtime::Receiver<RendererRequest> requests) {
        return spawn_video_renderer_thread(video_only_renderer(video), std::move(requests));
    };
    threads.audio = [audio = std::move(audio)](runtime::Receiver<RendererRequest> requests) {
        return spawn_audio_renderer_thread(audio_only_renderer(audio), std::move(requests));
    };
    return threads;
}

namespace {

runtime::Task<Status> queue(const runtime::Sender<RendererRequest>& to, RendererRequest request) {
    auto sent = co_await to.send(std::move(request));
    if (!sent) co_return Err(std::string(vp::kSendFailed) + std::string(runtime::kChannelClosed));
    co_return Status{};
}

runtime::Task<void> terminate_threads(runtime::Sender<RendererRequest> audio,
                                      runtime::Sender<RendererRequest> video) {
    // A thread that has ended already has closed its channel: nothing to tell it.
    (void)co_await audio.send(RendererRequest{RendererRequest::Terminate{}});
    (void)co_await video.send(RendererRequest{RendererRequest::Terminate{}});
}

}  // namespace

PlaybackRenderer::PlaybackRenderer(runtime::Sender<RendererRequest> audio,
                                   runtime::Sender<RendererRequest> video, std::thread audio_thread,
                                   std::thread video_thread)
    : audio_(std::move(audio)), video_(std::move(video)) {
    // Nothing waits for the threads: each ends on Terminate or a closed request channel.
    if (audio_thread.joinable()) audio_thread.detach();
    if (video_thread.joinable()) video_thread.detach();
}

PlaybackRenderer::~PlaybackRenderer() {
    if (runtime::Executor::current()) {
        runtime::spawn(terminate_threads(std::move(audio_), std::move(video_)));
        return;
    }
    // Outside a run time: a queued Terminate, or else the closed channel, ends each thread.
    (void)audio_.try_send(RendererRequest{RendererRequest::Terminate{}});
    (void)video_.try_send(RendererRequest{RendererRequest::Terminate{}});
}

runtime::Task<Status> PlaybackRenderer::seek(bool audio, double time, vp::SeekId seek_id) {
    return queue(audio ? audio_ : video_, RendererRequest{RendererRequest::Seek{time, seek_id}});
}

runtime::Task<Status> PlaybackRenderer::render(bool audio, double time) {
    return queue(audio ? audio_ : video_, RendererRequest{RendererRequest::Render{time}});
}

runtime::Task<Status> PlaybackRenderer::connect_video(
    vp::ChannelSender<vp::VideoChannelMessage> frames,
    vp::ChannelSender<vp::VideoChannelMessage> urgent_frames) {
    return queue(video_, RendererRequest{RendererRequest::RegisterVideoSource{
                             std::move(frames), std::move(urgent_frames)}});
}

runtime::Task<Status> PlaybackRenderer::connect_audio(
    vp::ChannelSender<vp::AudioChannelMessage> samples) {
    return queue(audio_, RendererRequest{RendererRequest::RegisterAudioSource{std::move(samples)}});
}

runtime::Task<Status> PlaybackRenderer::set_timeline(const render::RenderTimeline& timeline) {
    auto to_audio = queue(audio_, RendererRequest{RendererRequest::SetTimeline{timeline}});
    if (auto sent = co_await std::move(to_audio); !sent) co_return sent;
    auto to_video = queue(video_, RendererRequest{RendererRequest::SetTimeline{timeline}});
    co_return co_await std::move(to_video);
}

runtime::Task<Status> PlaybackRenderer::set_parameter(std::string key, std::string value) {
    auto to_audio = queue(audio_, RendererRequest{RendererRequest::SetParameter{key, value}});
    if (auto sent = co_await std::move(to_audio); !sent) co_return sent;
    auto to_video = queue(
        video_, RendererRequest{RendererRequest::SetParameter{std::move(key), std::move(value)}});
    co_return co_await std::move(to_video);
}

Result<std::shared_ptr<PlaybackRenderer>> new_renderer_participant(const RendererThreads& threads) {
    auto [audio_tx, audio_rx] = runtime::channel<RendererRequest>(kRendererRequestCapacity);
    auto [video_tx, video_rx] = runtime::channel<RendererRequest>(kRendererRequestCapacity);
    std::thread video_thread;
    std::thread audio_thread;
    try {
        video_thread = threads.video(std::move(video_rx));
        audio_thread = threads.audio(std::move(audio_rx));
    } catch (const std::system_error& e) {
        // A video thread already started sees its channel close when the senders go.
        if (video_thread.joinable()) video_thread.detach();
        return Err(std::string("Failed to spawn renderer thread: ") + e.what());
    }
    return std::make_shared<PlaybackRenderer>(std::move(audio_tx), std::move(video_tx),
                                              std::move(audio_thread), std::move(video_thread));
}

}  // namespace velmora::service::playback
