#pragma once

// The playback service's renderer threads: the request vocabulary they share, the video thread
// and the audio thread, each of which renders into its session channel only when asked, only
// while the channel has room, for at most 8 ms per request, and hands on nothing earlier than
// the time it was asked for; and `PlaybackRenderer`, the one participant through which the
// service and the session reach both threads.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "velmora/base/result.hpp"
#include "velmora/playback/channel.hpp"
#include "velmora/playback/session.hpp"
#include "velmora/render/audio/pipeline.hpp"
#include "velmora/render/model/timeline.hpp"
#include "velmora/render/renderer.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"

namespace velmora::service::playback {

inline constexpr const char* kRenderLogTarget = "velmora::service::services::playback::render";
// Slots of each renderer thread's request channel.
inline constexpr std::size_t kRendererRequestCapacity = 8;
// A batch starts no new render once this much time has passed since its request was taken.
inline constexpr std::chrono::nanoseconds kRenderBudget{8'000'000};

struct RendererRequest {
    struct SetTimeline {
        render::RenderTimeline timeline;
    };
    struct RegisterVideoSource {
        velmora::playback::ChannelSender<velmora::playback::VideoSourceMessage> main;
        std::optional<velmora::playback::ChannelSender<velmora::playback::VideoSourceMessage>>
            urgent;
    };
    struct RegisterAudioSource {
        velmora::playback::ChannelSender<velmora::playback::AudioSourceMessage> channel;
    };
    struct SetParameter {
        std::string key;
        std::string value;
    };
    struct Seek {
        double time = 0.0;
        velmora::playback::SeekId seek_id = 0;
    };
    struct Render {
        double time = 0.0;
    };
    struct Terminate {};

    std::variant<SetTimeline, RegisterVideoSource, RegisterAudioSource, SetParameter, Seek, Render,
                 Terminate>
        value;
};

// What the audio loop needs of its renderer: installing a timeline, repositioning, and the next
// block of audio.
class AudioLoopRenderer {
public:
    virtual ~AudioLoopRenderer() = default;
    virtual void set_timeline(render::RenderTimeline timeline) = 0;
    // Moves the audio position to `time` seconds.
    virtual Status seek(double time) = 0;
    virtual bool has_audio() const = 0;
    virtual bool has_timeline() const = 0;
    // The next block, or nothing at the end of the timeline.
    virtual Result<std::optional<sample::AudioSamplePtr>> render_audio_until() = 0;
};
using AudioLoopRendererFactory = std::function<Result<std::unique_ptr<AudioLoopRenderer>>()>;

// The renderer of create_renderer with only its audio part (its timeline, duration and seek).
AudioLoopRendererFactory audio_only_renderer(render::AudioRendererOptions options);

// The audio thread's body: serves requests until `Terminate`, a closed request channel or a
// closed audio channel (success), or a failure to build the renderer, seek or render (the
// error). `clock` measures the 8 ms budget of a batch.
runtime::Task<Status> run_audio_renderer(AudioLoopRendererFactory create,
                                         runtime::Receiver<RendererRequest> requests,
                                         runtime::Clock& clock = runtime::steady_clock());

// The thread entry: runs the body on a single-threaded run time of its own at raised priority
// and logs its error as "Audio renderer error: {}".
std::thread spawn_audio_renderer_thread(AudioLoopRendererFactory create,
                                        runtime::Receiver<RendererRequest> requests);

// What the video loop needs of its renderer.
class VideoLoopRenderer {
public:
    virtual ~VideoLoopRenderer() = default;
    virtual void set_timeline(render::RenderTimeline timeline) = 0;
    // Moves the frame position to `time` seconds (a negative time counts as 0).
    virtual void seek(double time) = 0;
    virtual bool has_timeline() const = 0;
    // Whether the renderer has a video part whose switch was set.
    virtual bool set_skip_transitions(bool skip) = 0;
    // The next frame with its layer boxes, or nothing at the end of the timeline.
    virtual runtime::Task<Result<std::optional<render::RenderedVideoFrame>>> render_next() = 0;
};
using VideoLoopRendererFactory = std::function<Result<std::unique_ptr<VideoLoopRenderer>>()>;

// The renderer of create_renderer with only its video part.
VideoLoopRendererFactory video_only_renderer(render::RendererOptions options);

// The video thread's body: like the audio one, plus the urgent frame after a seek (within 0.1 s
// of the target, offered to the urgent channel without waiting) and the skip-transitions switch.
// A `Seek` or `Render` before the first timeline renders nothing.
runtime::Task<Status> run_video_renderer(VideoLoopRendererFactory create,
                                         runtime::Receiver<RendererRequest> requests,
                                         runtime::Clock& clock = runtime::steady_clock());

// Its thread entry ("video_renderer"), as the audio one: "Video renderer error: {}".
std::thread spawn_video_renderer_thread(VideoLoopRendererFactory create,
                                        runtime::Receiver<RendererRequest> requests);

// Raises the calling thread's scheduling priority for time-critical work; a refusal is ignored.
void raise_current_thread_priority();

// How the two threads are started; tests hand in their own.
struct RendererThreads {
    std::function<std::thread(runtime::Receiver<RendererRequest>)> video;
    std::function<std::thread(runtime::Receiver<RendererRequest>)> audio;
};
// The real threads over create_renderer's renderers.
RendererThreads renderer_threads(render::RendererOptions video, render::RendererOptions audio);

// The one participant of the playback session, on its video side and its audio side, named
// "renderer". Each call queues one request, waiting for room, to the audio thread when `audio`
// is true and to the video thread otherwise; a thread that has ended fails it with the closed
// channel's error. Its release queues `Terminate` to the audio and then the video thread (on
// the current run time, ignoring closed channels) and lets both threads run on unjoined.
class PlaybackRenderer final : public velmora::playback::VideoPlaybackParticipant,
                               public velmora::playback::AudioPlaybackParticipant {
public:
    PlaybackRenderer(runtime::Sender<RendererRequest> audio, runtime::Sender<RendererRequest> video,
                     std::thread audio_thread, std::thread video_thread);
    ~PlaybackRenderer() override;

    std::string name() const override { return "renderer"; }
    runtime::Task<Status> seek(bool audio, double time, velmora::playback::SeekId seek_id) override;
    runtime::Task<Status> render(bool audio, double time) override;
    runtime::Task<Status> connect_video(
        velmora::playback::ChannelSender<velmora::playback::VideoChannelMessage> frames,
        velmora::playback::ChannelSender<velmora::playback::VideoChannelMessage> urgent_frames)
        override;
    runtime::Task<Status> connect_audio(
        velmora::playback::ChannelSender<velmora::playback::AudioChannelMessage> samples) override;

    // A copy of the timeline to the audio thread, then one to the video thread.
    runtime::Task<Status> set_timeline(const render::RenderTimeline& timeline);
    // The pair to the audio thread, then to the video thread.
    runtime::Task<Status> set_parameter(std::string key, std::string value);

private:
    runtime::Sender<RendererRequest> audio_;
    runtime::Sender<RendererRequest> video_;
};

// Starts both threads (each with a request channel of 8, the audio one first) and returns the
// participant over them.
Result<std::shared_ptr<PlaybackRenderer>> new_renderer_participant(const RendererThreads& threads);

}  // namespace velmora::service::playback
