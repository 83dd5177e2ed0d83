// The local capture actor: sessions of the `local_capture` service, their reuse and expiry,
// and what the service reports, relayed as events and store commands.

#include "process/main/runtime/actors/local_capture/local_capture_actor.hpp"

#include <algorithm>
#include <utility>

#include "process/main/runtime/actors/actor.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/co_try.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/sample/packets.hpp"

namespace velmora::local_capture_actor {

using runtime::Task;

std::string_view request_name(const LocalCaptureActorRequest& request) {
    struct Name {
        std::string_view operator()(const PrepareSources&) const { return "PrepareSources"; }
        std::string_view operator()(const StartPreview&) const { return "StartPreview"; }
        std::string_view operator()(const StopPreview&) const { return "StopPreview"; }
        std::string_view operator()(const StartRecording&) const { return "StartRecording"; }
        std::string_view operator()(const StopRecording&) const { return "StopRecording"; }
        std::string_view operator()(const PauseRecording&) const { return "PauseRecording"; }
        std::string_view operator()(const ResumeRecording&) const { return "ResumeRecording"; }
        std::string_view operator()(const RestartCapture&) const { return "Restart"; }
        std::string_view operator()(const ServiceMessage&) const { return "ServiceMessage"; }
    };
    return std::visit(Name{}, request);
}

namespace {

// The real service: the typed service handle, shared by the actor and the forwarding task.
class RealCaptureService final : public CaptureService {
public:
    explicit RealCaptureService(service::ServiceHandle<service::LocalCaptureDefinition> handle)
        : handle_(std::move(handle)) {}
    Task<service::ServiceState> state() override { return handle_.status(); }
    Task<Result<runtime::Receiver<app::LocalCaptureServiceMessage>>> take_receiver() override {
        return handle_.take_receiver();
    }
    Task<Status> send(app::LocalCaptureMainMessage message) override {
        return handle_.send(std::move(message));
    }
    Task<void> terminate(std::chrono::steady_clock::duration timeout) override {
        return handle_.terminate(timeout);
    }

private:
    service::ServiceHandle<service::LocalCaptureDefinition> handle_;
};

}  // namespace

SpawnCaptureService real_capture_service(ipc::IpcManager manager) {
    return [manager](app::LocalCaptureArgs args) -> Task<Result<CaptureServicePtr>> {
        using Handle = service::ServiceHandle<service::LocalCaptureDefinition>;
        CO_TRY(handle, Handle::spawn(manager, std::move(args)));
        co_return CaptureServicePtr(std::make_shared<RealCaptureService>(std::move(handle)));
    };
}

std::string session_descriptor_debug(const SessionDescriptor& descriptor) {
    auto list = [](const std::vector<store::SourceSpec>& specs) {
        std::string out = "[";
        for (std::size_t i = 0; i < specs.size(); ++i) {
            if (i > 0) out += ", ";
            out += store::debug_text(specs[i]);
        }
        return out + "]";
    };
    return "SessionDescriptor { sources: " + list(descriptor.sources) +
           ", previewed_sources: " + list(descriptor.previewed_sources) + ", status: " +
           (descriptor.status ? "Some(" + app::debug_text(*descriptor.status) + ")"
                              : std::string("None")) +
           " }";
}

namespace {

bool contains(const std::vector<store::SourceSpec>& specs, const store::SourceSpec& spec) {
    return std::find(specs.begin(), specs.end(), spec) != specs.end();
}
bool all_in(const std::vector<store::SourceSpec>& wanted,
            const std::vector<store::SourceSpec>& have) {
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](const store::SourceSpec& spec) { return contains(have, spec); });
}

}  // namespace

bool is_session_compatible(const SessionDescriptor& descriptor,
                           const LocalCaptureActorRequest& request) {
    if (auto* r = std::get_if<PrepareSources>(&request))
        return all_in(r->sources, descriptor.sources);
    if (auto* r = std::get_if<StartPreview>(&request))
        return all_in(r->sources, descriptor.sources);
    if (auto* r = std::get_if<StartRecording>(&request))
        return all_in(r->sources, descriptor.sources);
    return !std::holds_alternative<RestartCapture>(request);
}

app::LocalCaptureSourceSpecRequest source_spec_request(const store::SourceSpec& spec) {
    app::LocalCaptureSourceSpecRequest out;
    out.source = spec.source;
    if (!spec.configuration) return out;
    const store::SourceConfiguration& config = *spec.configuration;
    if (config.is_camera()) {
        const auto& camera = config.as_camera();
        out.configuration = app::LocalCaptureSourceConfiguration::make_camera(
            {{camera.width, camera.height}, static_cast<float>(camera.framerate)});
    } else {
        app::LocalCaptureSourceConfiguration::Screen screen;
        if (const auto& region = config.as_screen().region) {
            screen.region =
                capture::ScreenCaptureRegion{region->x, region->y, region->width, region->height};
        }
        out.configuration = app::LocalCaptureSourceConfiguration::make_screen(std::move(screen));
    }
    return out;
}

app::LocalCaptureArgs local_capture_args(const std::vector<store::SourceSpec>& sources,
                                         const LocalCaptureSettings& settings) {
    app::LocalCaptureArgs args;
    for (const store::SourceSpec& spec : sources) args.sources.push_back(source_spec_request(spec));
    args.queue_configuration = app::LocalCaptureQueueConfiguration::Balanced;
    args.preserve_original_cursor = settings.preserve_original_cursor;
    args.show_screen_capture_overlay = settings.show_screen_capture_overlay;
    args.enable_retained_native_video_samples = settings.enable_retained_native_video_samples;
    args.enable_screen_capture_refresh = settings.enable_screen_capture_refresh;
    return args;
}

store::CaptureErrorCategory capture_error_category(const app::LocalCaptureError& error) {
    using Category = store::CaptureErrorCategory;
    using Kind = app::LocalCaptureError::Kind;
    switch (error.kind()) {
        case Kind::SourceNotFound:
            return Category::make_source_not_found({});
        case Kind::Disconnected:
            return Category::make_disconnected({});
        case Kind::InitializationSourceTimeout:
            return Category::make_initialization_timeout({});
        case Kind::ReadySourcePacketTimeout:
            return Category::make_capture_timeout({});
        case Kind::MacSCKTimeout:
            return Category::make_sck_timeout({});
        default:
            return Category::make_other({app::debug_text(error)});
    }
}

namespace {

store::GenericCommand command(store::CommandKind kind) {
    return store::GenericCommand{std::move(kind), std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt};
}

using Requests = runtime::Sender<LocalCaptureActorRequest>;
using Events = runtime::BroadcastSender<LocalCaptureEvent>;
using Commands = runtime::Sender<store::GenericCommand>;

struct Session {
    SessionDescriptor descriptor;
    CaptureServicePtr service;
    // Set once `StartRecording` has gone to the service, until the service reports the
    // recording or is told to stop: a recording on its way is as busy as a running one, so
    // that the expiry check cannot end a session whose take has not reported yet.
    bool recording_pending = false;

    bool busy() const {
        const auto& status = descriptor.status;
        return recording_pending || (status && (status->is_recording() || status->is_paused()));
    }
};

struct ActorState {
    LocalCaptureActorContext context;
    Requests own;
    Events events;
    std::optional<Session> session;
};

// Queues every service message on the actor; on the end of the messages, tells a crash from
// an ordinary end.
Task<void> forward_service_messages(runtime::Receiver<app::LocalCaptureServiceMessage> messages,
                                    Requests requests, CaptureServicePtr service, Events events,
                                    Commands commands) {
    for (;;) {
        auto receiving = messages.recv();
        std::optional<app::LocalCaptureServiceMessage> message = co_await std::move(receiving);
        if (!message) break;
        auto sending = requests.send(LocalCaptureActorRequest(ServiceMessage{std::move(*message)}));
        Status sent = co_await std::move(sending);
        if (!sent.ok()) {
            log::error(kLogTarget,
                       "Failed to forward service message to local capture preview actor: {}",
                       sent.error().message());
            co_return;
        }
    }
    log::debug(kLogTarget, "Local capture preview service handle closed");
    // The receiver closes just before the end is recorded; wait for it.
    service::ServiceState state;
    for (int i = 0; i < 100; ++i) {
        auto asking = service->state();
        state = co_await std::move(asking);
        if (state.is_exited()) break;
        co_await runtime::sleep(std::chrono::milliseconds(20));
    }
    if (!state.is_crash()) co_return;
    log::error(kLogTarget, "Local capture preview service crashed");
    auto published = events.send(LocalCaptureEvent(ServiceCrashed{}));
    if (!published.ok()) {
        log::error(kLogTarget, "Failed to forward service crashed event to event channel: {}",
                   published.error().message());
    }
    store::CaptureError error{store::CaptureErrorCategory::make_service_crashed({}), std::nullopt};
    Status offered = main_runtime::try_post(
        commands, command(store::CommandKind::make_capture_errors_add({std::move(error)})),
        "Failed to send command");
    if (!offered.ok()) {
        log::error(kLogTarget, "Failed to forward service crashed command to command channel: {}",
                   offered.error().message());
    }
}

Task<void> reset_capture_state(Commands commands) {
    auto sending = commands.send(command(store::CommandKind::make_capture_reset({})));
    Status sent = co_await std::move(sending);
    if (!sent.ok()) log::error(kLogTarget, "Failed to send command to clear capture");
}

void broadcast_session_end(ActorState& state) {
    auto sent = state.events.send(LocalCaptureEvent(StatusEvent{std::nullopt}));
    if (!sent.ok()) {
        log::error(kLogTarget, "Failed to forward status update to event channel: {}",
                   sent.error().message());
    }
}

// Ends the current session (none: nothing) and gives back its descriptor.
Task<Result<std::optional<SessionDescriptor>>> terminate_session(ActorState& state) {
    if (state.session && state.session->busy()) {
        auto asking = state.session->service->state();
        service::ServiceState service_state = co_await std::move(asking);
        if (!service_state.is_exited())
            co_return Err("Can't terminate a busy session that is still going");
    }
    log::debug(kLogTarget, "Terminating existing local capture session");
    if (!state.session) co_return std::optional<SessionDescriptor>();
    Session session = std::move(*state.session);
    state.session.reset();
    auto terminating = session.service->terminate(std::chrono::seconds(2));
    co_await std::move(terminating);
    broadcast_session_end(state);
    co_return std::optional<SessionDescriptor>(std::move(session.descriptor));
}

Task<Status> create_session_for_request(ActorState& state, const LocalCaptureActorRequest& request,
                                        std::optional<SessionDescriptor> previous) {
    SessionDescriptor descriptor;
    auto carried_previews = [&](const std::vector<store::SourceSpec>& sources) {
        std::vector<store::SourceSpec> kept;
        if (!previous) return kept;
        for (const store::SourceSpec& spec : previous->previewed_sources) {
            if (contains(sources, spec)) kept.push_back(spec);
        }
        return kept;
    };
    if (auto* r = std::get_if<PrepareSources>(&request)) {
        descriptor.sources = r->sources;
        descriptor.previewed_sources = carried_previews(r->sources);
    } else if (auto* r = std::get_if<StartRecording>(&request)) {
        descriptor.sources = r->sources;
        descriptor.previewed_sources = carried_previews(r->sources);
    } else if (auto* r = std::get_if<StartPreview>(&request)) {
        descriptor.sources = r->sources;
        descriptor.previewed_sources = r->sources;
    } else if (std::holds_alternative<RestartCapture>(request)) {
        if (!previous)
            co_return Err("Can't restart session after crash, no previous session found");
        descriptor.sources = previous->sources;
        descriptor.previewed_sources = previous->previewed_sources;
    } else if (std::holds_alternative<StopPreview>(request)) {
        co_return Status{};
    } else {
        co_return Err("unexpected request in create_session_for_request: " +
                      std::string(request_name(request)));
    }
    LocalCaptureSettings settings;
    if (state.context.store) {
        settings = read_local_capture_settings(state.context.store->clone_store_view());
    }
    CO_TRY(service, state.context.spawn(local_capture_args(descriptor.sources, settings)));
    log::info(kLogTarget, "Starting new local capture session (descriptor: {})",
              session_descriptor_debug(descriptor));
    CO_TRY(receiver, service->take_receiver());
    (void)runtime::spawn(forward_service_messages(std::move(receiver), state.own, service,
                                                  state.events, state.context.commands));
    (void)runtime::spawn(reset_capture_state(state.context.commands));
    state.session = Session{std::move(descriptor), std::move(service), false};
    co_return Status{};
}

Task<Status> dispatch_to_session(ActorState& state, const LocalCaptureActorRequest& request) {
    if (auto* r = std::get_if<StartPreview>(&request)) {
        if (!state.session) co_return Status{};
        auto& previewed = state.session->descriptor.previewed_sources;
        for (const store::SourceSpec& spec : r->sources) {
            if (!contains(previewed, spec)) previewed.push_back(spec);
        }
        co_return Status{};
    }
    if (std::holds_alternative<StopPreview>(request)) {
        if (!state.session) {
            log::warn(kLogTarget,
                      "Requested to stop preview for sources, but no session is running");
        } else {
            state.session->descriptor.previewed_sources.clear();
        }
        co_return Status{};
    }
    if (!state.session) co_return Status{};
    std::optional<app::LocalCaptureMainMessage> message;
    if (auto* r = std::get_if<StartRecording>(&request)) {
        if (!all_in(r->sources, state.session->descriptor.sources))
            co_return Err("Can't start recording, session does not have the required sources");
        std::vector<std::string> ids;
        for (const store::SourceSpec& spec : r->sources) ids.push_back(spec.source);
        message = app::LocalCaptureMainMessage::make_start_recording({std::move(ids), r->options});
    } else if (std::holds_alternative<StopRecording>(request)) {
        message = app::LocalCaptureMainMessage::make_stop_recording({});
    } else if (std::holds_alternative<PauseRecording>(request)) {
        message = app::LocalCaptureMainMessage::make_pause_recording({});
    } else if (std::holds_alternative<ResumeRecording>(request)) {
        message = app::LocalCaptureMainMessage::make_resume_recording({});
    }
    if (!message) co_return Status{};
    const bool starts = message->is_start_recording();
    const bool stops = message->is_stop_recording();
    auto sending = state.session->service->send(std::move(*message));
    Status sent = co_await std::move(sending);
    if (!sent.ok()) co_return sent;
    if (state.session && starts) state.session->recording_pending = true;
    if (state.session && stops) state.session->recording_pending = false;
    co_return Status{};
}

Task<Status> handle_capture_request(ActorState& state, const LocalCaptureActorRequest& request) {
    const bool restart = std::holds_alternative<RestartCapture>(request);
    bool replace = !state.session || restart;
    if (state.session && !restart && !state.session->busy()) {
        if (is_session_compatible(state.session->descriptor, request)) {
            log::debug(kLogTarget,
                       "Existing local capture session is compatible, preserving the current one");
        } else {
            replace = true;
        }
    }
    if (replace) {
        std::optional<SessionDescriptor> previous;
        if (state.session) {
            CO_TRY(ended, terminate_session(state));
            previous = std::move(ended);
        }
        CO_CHECK(create_session_for_request(state, request, std::move(previous)));
    }
    CO_CHECK(dispatch_to_session(state, request));
    if (state.session && state.session->descriptor.previewed_sources.empty()) {
        if (!state.session->busy()) {
            log::debug(kLogTarget, "Dropping expired local capture session");
            CO_CHECK(terminate_session(state));
        } else {
            log::debug(kLogTarget, "Local capture session is busy, not dropping");
        }
    }
    co_return Status{};
}

Task<Status> handle_service_message(ActorState& state, app::LocalCaptureServiceMessage message) {
    using Kind = app::LocalCaptureServiceMessage::Kind;
    switch (message.kind()) {
        case Kind::SourceReady: {
            auto sending = state.context.commands.send(
                command(store::CommandKind::make_capture_ready_sources_add(
                    {message.as_source_ready().source})));
            CO_RETURN(std::move(sending));
        }
        case Kind::MediaUpdates: {
            auto& updates = message.as_media_updates();
            auto sent = state.events.send(LocalCaptureEvent(
                MediasFinalized{std::move(updates.context), std::move(updates.updates)}));
            if (!sent.ok()) {
                co_return Err(std::move(sent).error().context(
                    "Failed to forward medias finalized to event channel"));
            }
            co_return Status{};
        }
        case Kind::StatusUpdate: {
            app::LocalCaptureStatus status = message.as_status_update().status;
            if (!state.session) {
                log::warn(kLogTarget, "Received status update for non-existing session");
            } else {
                if (status.is_recording() || status.is_paused())
                    state.session->recording_pending = false;
                state.session->descriptor.status = status;
            }
            auto sent = state.events.send(LocalCaptureEvent(StatusEvent{std::move(status)}));
            if (!sent.ok()) {
                co_return Err(std::move(sent).error().context(
                    "Failed to forward status update to event channel"));
            }
            co_return Status{};
        }
        case Kind::PreviewVideoPacket: {
            auto& preview = message.as_preview_video_packet();
            if (!state.context.pool) {
                log::warn(kLogTarget,
                          "Failed to deserialize video packet from local capture preview actor: no "
                          "shared memory pool");
                co_return Status{};
            }
            auto sample =
                sample::video_sample_from_packet(std::move(preview.packet), *state.context.pool);
            if (!sample.ok()) {
                log::warn(kLogTarget,
                          "Failed to deserialize video packet from local capture preview actor: {}",
                          sample.error().message());
                co_return Status{};
            }
            auto sent = state.events.send(
                LocalCaptureEvent(VideoSampleEvent{std::move(preview.source), std::move(*sample)}));
            if (!sent.ok()) {
                log::error(kLogTarget,
                           "Failed to forward video packet to local capture preview actor: {}",
                           sent.error().message());
            }
            co_return Status{};
        }
        case Kind::PreviewAudioPacket: {
            auto& preview = message.as_preview_audio_packet();
            if (!state.context.pool) {
                log::warn(kLogTarget,
                          "Failed to deserialize audio packet from local capture preview actor: no "
                          "shared memory pool");
                co_return Status{};
            }
            auto sample =
                sample::audio_sample_from_packet(std::move(preview.packet), *state.context.pool);
            if (!sample.ok()) {
                log::warn(kLogTarget,
                          "Failed to deserialize audio packet from local capture preview actor: {}",
                          sample.error().message());
                co_return Status{};
            }
            auto sent = state.events.send(
                LocalCaptureEvent(AudioSampleEvent{std::move(preview.source), std::move(*sample)}));
            if (!sent.ok()) {
                log::error(kLogTarget,
                           "Failed to forward audio packet to local capture preview actor: {}",
                           sent.error().message());
            }
            co_return Status{};
        }
        case Kind::ErrorPacket: {
            auto& packet = message.as_error_packet();
            auto error = std::make_shared<const app::LocalCaptureError>(packet.error);
            auto sent = state.events.send(LocalCaptureEvent(ErrorEvent{packet.source, error}));
            if (!sent.ok()) {
                co_return Err(std::move(sent).error().context(
                    "Failed to forward error packet to event channel"));
            }
            store::CaptureError capture_error{capture_error_category(*error), packet.source};
            auto sending = state.context.commands.send(
                command(store::CommandKind::make_capture_errors_add({std::move(capture_error)})));
            CO_RETURN(std::move(sending));
        }
    }
    co_return Status{};
}

Task<void> run_local_capture_actor(runtime::Receiver<LocalCaptureActorRequest> requests,
                                   ActorState state, main_runtime::ShutdownSignal signal) {
    main_runtime::MarkStoppedOnExit stopped(signal);
    for (;;) {
        auto next = co_await runtime::select(signal.on_shutdown_request(), requests.on_recv());
        if (next.index() == 0) break;
        std::optional<LocalCaptureActorRequest> request = std::get<1>(std::move(next));
        if (!request) break;
        Status handled;
        if (auto* message = std::get_if<ServiceMessage>(&*request)) {
            auto handling = handle_service_message(state, std::move(message->message));
            handled = co_await std::move(handling);
        } else {
            auto handling = handle_capture_request(state, *request);
            handled = co_await std::move(handling);
        }
        if (!handled.ok()) {
            log::error(kLogTarget, "Failed to handle local capture preview actor request: {}",
                       handled.error().chain_text());
        }
    }
    // The session's service ends in the background as its handle goes.
    state.session.reset();
}

}  // namespace

LocalCaptureActorHandle create_local_capture_actor(runtime::Executor executor,
                                                   LocalCaptureActorContext context) {
    auto events = runtime::broadcast<LocalCaptureEvent>(kLocalCaptureEventCapacity);
    events.receiver.reset();
    main_runtime::ShutdownSignal signal;
    runtime::BroadcastSender<LocalCaptureEvent> event_sender = events.sender;
    auto requests = main_runtime::start_actor<LocalCaptureActorRequest>(
        executor, kLocalCaptureRequestCapacity,
        [context = std::move(context), event_sender, signal](auto receiver, auto own) mutable {
            ActorState state{std::move(context), std::move(own), event_sender, std::nullopt};
            return run_local_capture_actor(std::move(receiver), std::move(state), signal);
        });
    return LocalCaptureActorHandle(std::move(requests), std::move(events.sender), signal);
}

}  // namespace velmora::local_capture_actor
