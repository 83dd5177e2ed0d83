#include "service/services/playback/render.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "velmora/log/log.hpp"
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
        auto end = co_await fill(loop, clock);
        if (!end) co_return Err(std::move(end).error());
        if (*end == BatchEnd::Finished) co_return Status{};
    }
}

void raise_current_thread_priority() {
    // Time-critical audio: a refusal (no privilege to lower the nice value) changes nothing.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);
}

std::thread spawn_audio_renderer_thread(AudioLoopRendererFactory create,
                                        runtime::Receiver<RendererRequest> requests) {
    return runtime::spawn_thread("audio-renderer", [create = std::move(create),
                                                    requests = std::move(requests)]() mutable {
        raise_current_thread_priority();
        runtime::Runtime rt({.worker_threads = 1, .current_thread = true});
        auto status = rt.block_on(run_audio_renderer(std::move(create), std::move(requests)));
        if (!status)
            log::error(kRenderLogTarget, "Audio renderer error: {}", status.error().chain_text());
    });
}

}  // namespace velmora::service::playback
