#pragma once

// The playback service's renderer threads: the request vocabulary they share and the audio
// thread, which renders the project's audio into the session's audio channel only when asked,
// only while the channel has room, for at most 8 ms per request, and hands on nothing earlier
// than the time it was asked for.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "velmora/base/result.hpp"
#include "velmora/playback/channel.hpp"
#include "velmora/render/audio/pipeline.hpp"
#include "velmora/render/model/timeline.hpp"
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

// Raises the calling thread's scheduling priority for time-critical work; a refusal is ignored.
void raise_current_thread_priority();

}  // namespace velmora::service::playback
