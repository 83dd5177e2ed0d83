#pragma once

// The playback service: previews one project. It keeps a replica of the main store (a snapshot,
// then every patch), a render timeline that follows it, a video and an audio renderer thread
// behind one `PlaybackRenderer`, and a playback session that paces both against one clock and
// plays the audio. Frames go back to the main process as references into the service's
// shared-memory pool, with `UpdatePlayback` reports of status, time, duration and layer boxes.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "service/services/playback/render.hpp"
#include "service/services/sink.hpp"
#include "shared/timeline/render/mod.hpp"
#include "velmora/app/model/playback.hpp"
#include "velmora/audio_sink/host.hpp"
#include "velmora/base/result.hpp"
#include "velmora/render/renderer.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/shared_pool/producer.hpp"
#include "velmora/store/model/services.hpp"

namespace velmora::service::playback {

inline constexpr const char* kPlaybackLogTarget = "velmora::service::services::playback";

// What the service reaches outside itself; tests hand in fakes.
struct PlaybackServiceLinks {
    // The service's pool ("playback-" + the execution scope's name).
    std::function<Result<shared_pool::ProducerPool>()> create_pool;
    // The noise-cancelling model files beside the executable.
    std::function<Result<shared::timeline::render::NoiseCancellingModelPaths>()> resolve_models;
    // Starts the renderer threads for the video and the audio option record.
    std::function<RendererThreads(render::RendererOptions, render::RendererOptions)> threads;
    // The audio output the session plays on (PulseAudio).
    std::function<std::unique_ptr<audio_sink::AudioHost>()> open_audio_host;
    // The session's clock.
    runtime::Clock* clock = &runtime::steady_clock();
};

// The real pool, model files, renderer threads and PulseAudio.
PlaybackServiceLinks default_playback_links();

// The two renderer records: video only at 30 fps, the resolution and the quality's scale and
// flags; audio only, mono at 48 kHz with the model files and nnnoiseless for Auto.
std::pair<render::RendererOptions, render::RendererOptions> playback_renderer_options(
    const store::PlaybackArgs& args, std::optional<shared_pool::ProducerPool> pool,
    const std::optional<shared::timeline::render::NoiseCancellingModelPaths>& models);

// The service body: start-up (pool, the snapshot as first message, renderer threads, replica,
// timeline, session, the first `UpdatePlayback`), then messages and session events one at a
// time until cancellation, the end of the message queue or of the session (success), or an
// error (a failed send, a patch gap, a timeline build failure, a session error).
runtime::Task<Status> run_playback_service(store::PlaybackArgs args,
                                           runtime::Receiver<app::PlaybackMainMessage> messages,
                                           MessageSink<app::PlaybackServiceMessage> send,
                                           runtime::CancellationToken termination,
                                           PlaybackServiceLinks links);

}  // namespace velmora::service::playback
