#include "service/services/playback/mod.hpp"

#include <algorithm>

#include "shared/timeline/render/provider.hpp"
#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/log/log.hpp"
#include "velmora/playback/session.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/sample/packets.hpp"

namespace velmora::service::playback {

namespace {

namespace vp = velmora::playback;
namespace tr = velmora::shared::timeline::render;
using Message = app::PlaybackMainMessage;
using Outgoing = app::PlaybackServiceMessage;

// Everything the loop works on. The audio host is declared first so that it outlives the
// session's sink.
struct State {
    std::unique_ptr<audio_sink::AudioHost> host;
    std::optional<vp::PlaybackSession> session;
    std::optional<tr::RenderTimelineAdapter> adapter;
    std::shared_ptr<PlaybackRenderer> renderer;
    std::shared_ptr<tr::StoreProjectProvider> provider;
    double time = 0.0;
    double duration = 0.0;
    std::optional<model::Shared<render::VideoMetadata>> metadata;
    store::PlaybackStatus status = store::PlaybackStatus::Paused;
};

runtime::Task<Status> send_playback_update(const State& state, const MessageSink<Outgoing>& send) {
    Outgoing::UpdatePlayback update{state.status, state.time, state.duration, state.metadata};
    auto sending = send(Outgoing(std::move(update)));
    co_return co_await std::move(sending);
}

// The adapter's timeline to both threads, its duration into the state, then a report.
runtime::Task<Status> apply_timeline(State& state, const MessageSink<Outgoing>& send) {
    auto setting = state.renderer->set_timeline(state.adapter->timeline);
    if (auto set = co_await std::move(setting); !set) co_return set;
    state.duration = state.adapter->duration;
    auto reporting = send_playback_update(state, send);
    co_return co_await std::move(reporting);
}

bool is_timeline_kind(const store::GenericPatchRecord& record) {
    switch (record.patch->kind.kind()) {
        case store::PatchKind::Kind::SceneTimeline:
        case store::PatchKind::Kind::SceneTimelineSegment:
        case store::PatchKind::Kind::ProjectTimeline:
        case store::PatchKind::Kind::ProjectBackground:
            return true;
        default:
            return false;
    }
}

runtime::Task<Status> handle_patch(State& state, std::vector<store::GenericPatchRecord> records,
                                   const MessageSink<Outgoing>& send) {
    const bool structural = std::any_of(records.begin(), records.end(), is_timeline_kind);
    auto applying = state.provider->apply_store_patch(std::move(records));
    auto changed = co_await std::move(applying);
    if (!changed) co_return std::move(changed).error();
    auto updating = state.adapter->update_timeline();
    auto updated = co_await std::move(updating);
    if (auto* error = std::get_if<tr::RenderProjectProviderError>(&updated)) {
        if (error->is_project_not_found()) {
            log::warn(kPlaybackLogTarget, "Project not found, skipping timeline update");
            co_return ok();
        }
        log::error(kPlaybackLogTarget, "Failed to update timeline: {}", error->debug_text());
        co_return error->to_error();
    }
    if (!structural && !*changed) co_return ok();
    auto applied = apply_timeline(state, send);
    if (auto sent = co_await std::move(applied); !sent) co_return sent;
    if (state.status != store::PlaybackStatus::Playing)
        state.session->seek(std::min(state.duration - 0.1, state.time));
    co_return ok();
}

runtime::Task<Status> handle_message(State& state, Message message,
                                     const MessageSink<Outgoing>& send) {
    switch (message.kind()) {
        case Message::Kind::Play:
            state.session->play();
            break;
        case Message::Kind::Pause:
            state.session->pause();
            break;
        case Message::Kind::Seek:
            state.session->seek(message.as_seek().time);
            break;
        case Message::Kind::SetParameter: {
            auto& p = message.as_set_parameter();
            auto setting = state.renderer->set_parameter(std::move(p.key), std::move(p.value));
            if (auto set = co_await std::move(setting); !set) co_return set;
            // A paused picture is drawn again with the new parameter.
            if (state.status != store::PlaybackStatus::Playing) state.session->seek(state.time);
            break;
        }
        case Message::Kind::StoreSnapshot: {
            log::info(kPlaybackLogTarget, "Received store snapshot, applying it...");
            auto replacing =
                state.provider->replace_store(std::move(message.as_store_snapshot().snapshot));
            co_await std::move(replacing);
            break;
        }
        case Message::Kind::StorePatch: {
            auto patching = handle_patch(state, std::move(message.as_store_patch().records), send);
            co_return co_await std::move(patching);
        }
    }
    co_return ok();
}

runtime::Task<Status> handle_event(State& state, vp::PlaybackEvent event,
                                   const MessageSink<Outgoing>& send) {
    using Kind = vp::PlaybackEvent::Kind;
    switch (event.kind) {
        case Kind::Playing:
            state.status = store::PlaybackStatus::Playing;
            break;
        case Kind::Paused:
            state.status = store::PlaybackStatus::Paused;
            break;
        case Kind::Ended:
            state.status = store::PlaybackStatus::End;
            break;
        case Kind::TimeUpdate:
            state.time = event.time;
            break;
        case Kind::VideoFrame: {
            Outgoing::VideoPacket packet{sample::video_sample_to_packet(*event.frame)};
            auto sending = send(Outgoing(std::move(packet)));
            if (auto sent = co_await std::move(sending); !sent) co_return sent;
            // Only the video thread makes frames here, and its metadata is the layer boxes.
            if (event.metadata) {
                state.metadata = model::Shared<render::VideoMetadata>(
                    std::static_pointer_cast<const render::VideoMetadata>(event.metadata));
            } else {
                state.metadata.reset();
            }
            break;
        }
        case Kind::Error: {
            Error error = event.error ? std::move(*event.error) : Error("unknown playback error");
            log::error(kPlaybackLogTarget, "Playback error: {}", error.chain_text());
            co_return error;
        }
    }
    auto reporting = send_playback_update(state, send);
    co_return co_await std::move(reporting);
}

runtime::Task<Result<store::Store>> wait_for_store_snapshot(runtime::Receiver<Message>& messages) {
    auto first = co_await messages.recv();
    if (!first) {
        co_return Error("Playback service terminated before sending StoreSnapshot message")
            .context("Failed to wait for store snapshot in playback service");
    }
    if (!first->is_store_snapshot()) {
        co_return Error("Expected StoreSnapshot message")
            .context("Failed to wait for store snapshot in playback service");
    }
    co_return std::move(first->as_store_snapshot().snapshot);
}

float scale_divisor(store::PlaybackQuality quality) {
    switch (quality) {
        case store::PlaybackQuality::Best:
        case store::PlaybackQuality::Balanced:
            return 1.0f;
        case store::PlaybackQuality::Fast:
            return 1.5f;
        case store::PlaybackQuality::Faster:
        case store::PlaybackQuality::Fastest:
            return 2.0f;
    }
    return 1.0f;
}

Result<shared_pool::ProducerPool> create_playback_pool() {
    const auto scope = execution_scope::current_execution_scope();
    auto options = shared_pool::default_producer_pool_options();
    options.scope = "playback-" + std::string(execution_scope::to_text(scope));
    return shared_pool::create_producer_pool(scope, std::move(options));
}

}  // namespace

PlaybackServiceLinks default_playback_links() {
    PlaybackServiceLinks links;
    links.create_pool = create_playback_pool;
    links.resolve_models = [] { return tr::resolve_noise_cancelling_model_paths(); };
    links.threads = renderer_threads;
    links.open_audio_host = audio_sink::create_pulse_audio_host;
    return links;
}

std::pair<render::RendererOptions, render::RendererOptions> playback_renderer_options(
    const store::PlaybackArgs& args, std::optional<shared_pool::ProducerPool> pool,
    const std::optional<tr::NoiseCancellingModelPaths>& models) {
    render::RendererOptions video;
    video.pool = pool;
    video.fps = 30;
    video.width = args.resolution.first;
    video.height = args.resolution.second;
    video.scale_divisor = scale_divisor(args.quality);
    video.limit_source_size = args.quality != store::PlaybackQuality::Best;
    video.no_effects = args.quality == store::PlaybackQuality::Fastest;
    video.hardware_decoding = args.win32_use_hardware_decoding;
    video.mode = render::RendererMode::VideoOnly;

    render::RendererOptions audio;
    if (models) {
        audio.deep_filter_net_model_path = models->deepfilternet;
        audio.nnnoiseless_model_path = models->nnnoiseless;
    }
    audio.pool = std::move(pool);
    audio.sample_rate = 48000;
    audio.stereo = false;
    audio.auto_noise_cancelling_engine = true;
    audio.mode = render::RendererMode::AudioOnly;
    return {std::move(video), std::move(audio)};
}

runtime::Task<Status> run_playback_service(store::PlaybackArgs args,
                                           runtime::Receiver<Message> messages,
                                           MessageSink<Outgoing> send,
                                           runtime::CancellationToken termination,
                                           PlaybackServiceLinks links) {
    auto pool = links.create_pool();
    if (!pool) {
        co_return std::move(pool).error().context(
            "Failed to create shared pool for playback service");
    }
    log::debug(kPlaybackLogTarget, "Waiting for store snapshot...");
    auto waiting = wait_for_store_snapshot(messages);
    auto snapshot = co_await std::move(waiting);
    if (!snapshot) co_return std::move(snapshot).error();

    log::info(kPlaybackLogTarget, "Initializing renderer for project {}", args.project_id);
    // Without the model files playback still runs (the filters that need them report their own
    // errors); failing here would only have the actor restart a service that fails again.
    std::optional<tr::NoiseCancellingModelPaths> models;
    if (auto resolved = links.resolve_models(); resolved.ok()) {
        models = std::move(*resolved);
    } else {
        log::warn(kPlaybackLogTarget,
                  "Noise cancelling models unavailable, playing without them: {}",
                  resolved.error().chain_text());
    }
    auto [video_options, audio_options] = playback_renderer_options(args, *pool, models);

    State state;
    {
        auto renderer = new_renderer_participant(
            links.threads(std::move(video_options), std::move(audio_options)));
        if (!renderer) co_return std::move(renderer).error();
        state.renderer = std::move(*renderer);
    }

    log::info(kPlaybackLogTarget, "Creating project provider...");
    state.provider =
        std::make_shared<tr::StoreProjectProvider>(std::move(*snapshot), args.project_id);

    log::info(kPlaybackLogTarget, "Creating timeline adapter...");
    {
        auto building = tr::build_render_timeline(state.provider, true);
        auto built = co_await std::move(building);
        if (auto* error = std::get_if<tr::RenderProjectProviderError>(&built)) {
            co_return Error("Failed to create timeline adapter for playback service",
                            error->to_error());
        }
        state.adapter = std::move(std::get<tr::RenderTimelineAdapter>(built));
    }

    log::info(kPlaybackLogTarget, "Creating playback session...");
    state.host = links.open_audio_host();
    {
        std::vector<vp::VideoParticipantPtr> video{state.renderer};
        std::vector<vp::AudioParticipantPtr> audio{state.renderer};
        auto creating = vp::create_playback_session(std::move(video), std::move(audio),
                                                    args.audio_output_device_override, 30,
                                                    *state.host, *links.clock);
        auto session = co_await std::move(creating);
        if (!session) co_return std::move(session).error();
        state.session.emplace(std::move(*session));
    }

    log::info(kPlaybackLogTarget, "Creating audio sink...");
    auto taken = state.session->take_events();
    if (!taken) co_return std::move(taken).error();
    runtime::Receiver<vp::PlaybackEvent> events = std::move(*taken);

    {
        auto applying = apply_timeline(state, send);
        if (auto applied = co_await std::move(applying); !applied) co_return applied;
    }

    runtime::CancellationToken cancelled = termination;
    log::info(kPlaybackLogTarget, "Starting playback loop...");
    for (;;) {
        auto next = co_await runtime::select(cancelled.on_cancelled(), messages.on_recv(),
                                             events.on_recv());
        if (next.index() == 0) {
            log::debug(kPlaybackLogTarget, "Playback handler cancelled");
            co_return ok();
        }
        if (next.index() == 1) {
            auto& message = std::get<1>(next);
            if (!message) {
                log::debug(kPlaybackLogTarget, "Playback handler terminated");
                co_return ok();
            }
            auto handling = handle_message(state, std::move(*message), send);
            if (auto handled = co_await std::move(handling); !handled) co_return handled;
            continue;
        }
        auto& event = std::get<2>(next);
        if (!event) {
            log::debug(kPlaybackLogTarget, "Playback session terminated");
            co_return ok();
        }
        auto handling = handle_event(state, std::move(*event), send);
        if (auto handled = co_await std::move(handling); !handled) co_return handled;
    }
}

}  // namespace velmora::service::playback
