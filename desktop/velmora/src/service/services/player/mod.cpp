#include "service/services/player/mod.hpp"

#include <map>

#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/log/log.hpp"
#include "velmora/playback/session.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/sample/packets.hpp"

namespace velmora::service::player {

namespace {

namespace vp = velmora::playback;
using Message = app::PlayerMainMessage;
using Outgoing = app::PlayerServiceMessage;

struct State {
    std::unique_ptr<audio_sink::AudioHost> host;
    std::optional<vp::PlaybackSession> session;
    std::vector<std::shared_ptr<PlayerDecoderParticipant>> decoders;
    // Participant name to media id, for the frames the session shows.
    std::map<std::string, std::string> media_of;
    double time = 0.0;
    double duration = 0.0;
    store::PlayerStatus status = store::PlayerStatus::Loading;
};

runtime::Task<Status> send_update(const State& state, const MessageSink<Outgoing>& send) {
    auto sending = send(Outgoing(Outgoing::UpdatePlayer{state.status, state.time, state.duration}));
    co_return co_await std::move(sending);
}

runtime::Task<Status> handle_message(State& state, Message message,
                                     const MessageSink<Outgoing>& send) {
    switch (message.kind()) {
        case Message::Kind::Play:
            state.session->play();
            co_return ok();
        case Message::Kind::Pause:
            state.session->pause();
            co_return ok();
        case Message::Kind::Seek:
            state.session->seek(message.as_seek().time);
            co_return ok();
        case Message::Kind::MediaUpdate:
            break;
    }
    auto& update = message.as_media_update();
    // The duration never shrinks: the longest media decides it.
    state.duration = std::max(state.duration, update.duration - update.start_offset);
    for (const auto& decoder : state.decoders) {
        if (decoder->media_id() != update.id) continue;
        auto queueing = decoder->new_media(update.location);
        if (auto queued = co_await std::move(queueing); !queued) co_return queued;
    }
    auto reporting = send_update(state, send);
    co_return co_await std::move(reporting);
}

runtime::Task<Status> handle_event(State& state, vp::PlaybackEvent event,
                                   const MessageSink<Outgoing>& send) {
    using Kind = vp::PlaybackEvent::Kind;
    switch (event.kind) {
        case Kind::Playing:
            state.status = store::PlayerStatus::Playing;
            break;
        case Kind::Paused:
            state.status = store::PlayerStatus::Paused;
            break;
        case Kind::Ended:
            state.status = store::PlayerStatus::End;
            break;
        case Kind::TimeUpdate:
            state.time = event.time;
            break;
        case Kind::VideoFrame: {
            auto found = state.media_of.find(event.source);
            std::string media_id = found != state.media_of.end() ? found->second : event.source;
            Outgoing::VideoPacket packet{std::move(media_id),
                                         sample::video_sample_to_packet(*event.frame)};
            auto sending = send(Outgoing(std::move(packet)));
            co_return co_await std::move(sending);
        }
        case Kind::Error:
            // One media's failure: the others play on.
            log::error(kPlayerLogTarget, "Player error: {}",
                       event.error ? event.error->chain_text() : std::string("unknown"));
            co_return ok();
    }
    auto reporting = send_update(state, send);
    co_return co_await std::move(reporting);
}

Result<shared_pool::ProducerPool> create_player_pool() {
    const auto scope = execution_scope::current_execution_scope();
    auto options = shared_pool::default_producer_pool_options();
    options.scope = "player-" + std::string(execution_scope::to_text(scope));
    return shared_pool::create_producer_pool(scope, std::move(options));
}

}  // namespace

PlayerServiceLinks default_player_links() {
    PlayerServiceLinks links;
    links.create_pool = create_player_pool;
    links.open_decoder = decode::create_decoder;
    links.open_audio_host = audio_sink::create_pulse_audio_host;
    return links;
}

runtime::Task<Status> run_player_handler(store::PlayerArgs args,
                                         runtime::Receiver<Message> messages,
                                         MessageSink<Outgoing> send,
                                         runtime::CancellationToken termination,
                                         PlayerServiceLinks links) {
    auto pool = links.create_pool();
    if (!pool) {
        co_return std::move(pool).error().context(
            "Failed to create shared pool for player service");
    }
    State state;
    std::vector<vp::VideoParticipantPtr> video;
    std::vector<vp::AudioParticipantPtr> audio;
    for (const auto& media : args.medias) {
        auto [tx, rx] = runtime::channel<DecoderRequest>(kDecoderRequestCapacity);
        DecoderWorkerInputs inputs;
        inputs.media_id = media.id;
        inputs.kind = media.kind;
        inputs.pool = *pool;
        inputs.requests = std::move(rx);
        inputs.start_offset = media.start_offset.value_or(0.0);
        inputs.hardware_decoding = args.win32_use_hardware_decoding;
        inputs.open = links.open_decoder;
        std::thread thread;
        try {
            thread = spawn_player_decoder_worker(std::move(inputs));
        } catch (const std::system_error& e) {
            co_return Err(std::string("Failed to spawn decoder thread: ") + e.what());
        }
        auto participant = std::make_shared<PlayerDecoderParticipant>(
            media.id, media.kind, std::move(tx), std::move(thread));
        if (media.kind == store::PlayerMediaKind::Video) {
            video.push_back(participant);
        } else {
            audio.push_back(participant);
        }
        state.media_of[participant->name()] = media.id;
        state.decoders.push_back(std::move(participant));
    }

    state.host = links.open_audio_host();
    {
        auto creating = vp::create_playback_session(std::move(video), std::move(audio),
                                                    args.audio_output_device_override, 30,
                                                    *state.host, *links.clock);
        auto session = co_await std::move(creating);
        if (!session) co_return std::move(session).error();
        state.session.emplace(std::move(*session));
    }
    auto taken = state.session->take_events();
    if (!taken) co_return std::move(taken).error();
    runtime::Receiver<vp::PlaybackEvent> events = std::move(*taken);

    runtime::CancellationToken cancelled = termination;
    for (;;) {
        auto next = co_await runtime::select(cancelled.on_cancelled(), messages.on_recv(),
                                             events.on_recv());
        if (next.index() == 0) {
            log::debug(kPlayerLogTarget, "Player handler cancelled");
            co_return ok();
        }
        if (next.index() == 1) {
            auto& message = std::get<1>(next);
            if (!message) {
                log::debug(kPlayerLogTarget, "Player handler terminated");
                co_return ok();
            }
            auto handling = handle_message(state, std::move(*message), send);
            if (auto handled = co_await std::move(handling); !handled) co_return handled;
            continue;
        }
        auto& event = std::get<2>(next);
        if (!event) {
            log::debug(kPlayerLogTarget, "Player session terminated");
            co_return ok();
        }
        auto handling = handle_event(state, std::move(*event), send);
        if (auto handled = co_await std::move(handling); !handled) co_return handled;
    }
}

}  // namespace velmora::service::player
