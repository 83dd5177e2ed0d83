// The recording actor's loop, its countdown and the tasks it leaves behind after an error or
// a crash of the capture service.

#include "process/main/runtime/actors/recording/recording_actor.hpp"

#include <atomic>
#include <chrono>
#include <utility>

#include "process/main/runtime/actors/actor.hpp"
#include "reporting/reporting.hpp"
#include "util/wait.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/co_try.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::recording_actor {

using runtime::Task;
using Commands = runtime::Sender<store::GenericCommand>;

namespace {

constexpr std::string_view kGenericErrorText =
    "An error occurred while recording. We recommend stopping the recording to avoid any data "
    "loss. Do you want to stop the recording?";

store::GenericCommand command(store::CommandKind kind,
                              std::optional<store::Scope> scope = std::nullopt) {
    return store::GenericCommand{std::move(kind), std::move(scope), std::nullopt, std::nullopt,
                                 std::nullopt};
}

Task<Status> send(Commands commands, store::GenericCommand value) {
    auto sending = commands.send(std::move(value));
    co_return co_await std::move(sending);
}

Task<void> send_logged(Commands commands, store::GenericCommand value, std::string_view failure) {
    auto sending = commands.send(std::move(value));
    Status sent = co_await std::move(sending);
    if (!sent.ok()) log::error(kLogTarget, "{}: {}", failure, sent.error().message());
}

store::GenericCommand countdown_update(std::optional<std::int32_t> countdown) {
    return command(store::CommandKind::make_recorder_countdown_update({countdown}));
}
store::GenericCommand stop_recording_command() {
    return command(store::CommandKind::make_request_recorder_stop_recording({true, true}));
}

Task<store::RecorderStatus> recorder_status(store::StoreView view) {
    auto reading =
        store::read_store(view, [](const store::Store& s) { return s.root.recorder.status; });
    co_return co_await std::move(reading);
}

// The countdown permit: one countdown at a time, taken without waiting.
using Permit = std::shared_ptr<std::atomic<bool>>;
bool try_take(const Permit& permit) {
    bool expected = false;
    return permit->compare_exchange_strong(expected, true);
}

struct ActorState {
    RecordingActorContext context;
    runtime::BroadcastReceiver<local_capture_actor::LocalCaptureEvent> events;
    Permit permit = std::make_shared<std::atomic<bool>>(false);
    std::optional<runtime::CancellationToken> countdown_token;
    bool error_prompted = false;
};

// Calls the observer when the countdown task's frame ends.
struct CountdownEnd {
    std::function<void()> ended;
    ~CountdownEnd() {
        if (ended) ended();
    }
};

Task<void> run_recording_countdown(Permit permit, store::StoreView view, Commands commands,
                                   runtime::CancellationToken token,
                                   sound_effect_actor::SoundEffectActorHandle sound,
                                   runtime::Clock* clock, std::function<void()> ended) {
    CountdownEnd end{std::move(ended)};
    if (!try_take(permit)) {
        log::warn(kLogTarget, "Countdown already in progress, skipping");
        co_return;
    }
    log::info(kLogTarget, "Waiting for recorder to be ready...");
    auto ready = [view]() -> Task<Result<std::optional<bool>>> {
        auto reading = recorder_status(view);
        store::RecorderStatus status = co_await std::move(reading);
        if (status.is_ready()) co_return std::optional<bool>(true);
        co_return std::optional<bool>();
    };
    auto waiting = util::wait_for_condition(*clock, std::chrono::seconds(3), ready);
    Result<bool> became_ready = co_await std::move(waiting);
    if (!became_ready.ok()) {
        log::error(kLogTarget, "Recorder not ready, cannot start countdown");
        permit->store(false);
        co_return;
    }
    for (std::int32_t i = 0; i < 3; ++i) {
        const std::int32_t left = 3 - i;
        if (token.is_cancelled()) break;
        log::info(kLogTarget, "Recording starting in {} seconds...", left);
        auto playing = sound.play_countdown_sound();
        Status played = co_await std::move(playing);
        if (!played.ok()) {
            log::error(kLogTarget, "Failed to play countdown tick sound effect: {}",
                       played.error().message());
        }
        auto updating = send_logged(commands, countdown_update(left),
                                    "Failed to send countdown update command");
        co_await std::move(updating);
        auto sleeping = runtime::sleep(std::chrono::seconds(1), *clock);
        co_await std::move(sleeping);
    }
    const bool cancelled = token.is_cancelled();
    auto clearing = send_logged(commands, countdown_update(std::nullopt),
                                "Failed to send countdown update command");
    co_await std::move(clearing);
    if (cancelled) {
        log::info(kLogTarget, "Countdown cancelled, skipping");
    } else {
        auto starting = send_logged(
            commands, command(store::CommandKind::make_request_recorder_start_recording({})),
            "Failed to send start recording command");
        co_await std::move(starting);
    }
    permit->store(false);
}

Task<void> prompt_recording_error(std::optional<std::string> source_id, store::StoreView view,
                                  ShowMessageDialog show, Commands commands) {
    std::optional<std::string> name;
    if (source_id) {
        auto reading = store::read_store(view, [&](const store::Store& s) {
            const store::Source* source = s.root.app.sources.get(*source_id);
            return source ? std::optional<std::string>(source->name) : std::nullopt;
        });
        name = co_await std::move(reading);
    }
    if (!show) {
        log::error(kLogTarget, "Failed to show message dialog: no dialog actor");
        co_return;
    }
    auto showing = show(recording_error_dialog(name));
    Result<dialog_actor::MessageDialogAnswer> answer = co_await std::move(showing);
    if (!answer.ok()) {
        log::error(kLogTarget, "Failed to show message dialog: {}", answer.error().message());
        co_return;
    }
    if (*answer != dialog_actor::MessageDialogAnswer::Yes) co_return;
    auto stopping = send_logged(std::move(commands), stop_recording_command(),
                                "Failed to send stop recording command");
    co_await std::move(stopping);
}

struct RecoveryTarget {
    std::string project_id;
    std::vector<std::string> media_ids;
};

Task<void> start_take_media_recovery(std::optional<RecoveryTarget> target,
                                     recovery_actor::RecoveryActorHandle recovery) {
    if (!target) {
        log::error(kLogTarget, "Unable to start recovery process, no active target found");
        co_return;
    }
    for (const std::string& media : target->media_ids) {
        auto asking = recovery.request_media_recovery(target->project_id, media);
        Status asked = co_await std::move(asking);
        if (!asked.ok()) {
            log::error(kLogTarget, "Failed to start recovery for media {}: {}", media,
                       asked.error().message());
        }
    }
}

Task<void> send_stop_recording_command(Commands commands) {
    auto stopping = send_logged(std::move(commands), stop_recording_command(),
                                "Failed to send stop recording command");
    co_await std::move(stopping);
}

// --- Requests --------------------------------------------------------------------------------

Task<Status> forward_and_report(Task<Status> forwarding, std::string event) {
    Status forwarded = co_await std::move(forwarding);
    if (!forwarded.ok()) co_return forwarded;
    reporting::send_analytics_event(event, {});
    co_return Status{};
}

Task<Status> take_countdown_token(ActorState& state, std::string_view missing, bool start) {
    if (!state.countdown_token) {
        log::warn(kLogTarget, "{}", missing);
        co_return Status{};
    }
    runtime::CancellationToken token = std::move(*state.countdown_token);
    state.countdown_token.reset();
    token.cancel();
    auto clearing = send(state.context.commands, countdown_update(std::nullopt));
    Status cleared = co_await std::move(clearing);
    if (!cleared.ok()) {
        log::error(kLogTarget, "Failed to send countdown update command: {}",
                   cleared.error().message());
    }
    if (!start) co_return Status{};
    CO_RETURN(send(state.context.commands,
                   command(store::CommandKind::make_request_recorder_start_recording({}))));
}

Task<Status> handle_request(ActorState& state, RecordingActorRequest request) {
    RecordingActorContext& ctx = state.context;
    if (auto* r = std::get_if<PrepareSources>(&request)) {
        CO_RETURN(ctx.local_capture.prepare_sources(std::move(r->sources)));
    }
    if (std::holds_alternative<StartCountdown>(request)) {
        if (!try_take(state.permit)) {
            log::warn(kLogTarget, "Countdown already in progress, skipping");
            co_return Status{};
        }
        state.permit->store(false);
        runtime::CancellationToken token;
        state.countdown_token = token;
        (void)runtime::spawn(run_recording_countdown(state.permit, ctx.store->clone_store_view(),
                                                     ctx.commands, token, ctx.sound_effect,
                                                     ctx.clock, ctx.countdown_ended));
        co_return Status{};
    }
    if (std::holds_alternative<SkipCountdown>(request)) {
        CO_RETURN(take_countdown_token(
            state, "Skip countdown requested but no cancellation token found", true));
    }
    if (std::holds_alternative<CancelCountdown>(request)) {
        CO_RETURN(take_countdown_token(
            state, "Countdown cancellation requested but no cancellation token found", false));
    }
    if (auto* r = std::get_if<StartRecording>(&request)) {
        auto starting =
            ctx.local_capture.start_recording(r->request.sources, recording_options(r->request));
        Status started = co_await std::move(starting);
        if (!started.ok()) co_return started;
        state.error_prompted = false;
        state.countdown_token.reset();
        reporting::send_analytics_event("recording.started", {});
        co_return Status{};
    }
    if (std::holds_alternative<StopRecording>(request)) {
        CO_RETURN(forward_and_report(ctx.local_capture.stop_recording(), "recording.stopped"));
    }
    if (std::holds_alternative<PauseRecording>(request)) {
        CO_RETURN(forward_and_report(ctx.local_capture.pause_recording(), "recording.paused"));
    }
    CO_RETURN(forward_and_report(ctx.local_capture.resume_recording(), "recording.resumed"));
}

// --- Events ----------------------------------------------------------------------------------

store::RecorderStatus recorder_status_of(const std::optional<app::LocalCaptureStatus>& status) {
    if (!status || status->is_initializing()) return store::RecorderStatus::make_initializing({});
    if (status->is_ready()) return store::RecorderStatus::make_ready({});
    if (status->is_recording())
        return store::RecorderStatus::make_recording({status->as_recording().time});
    return store::RecorderStatus::make_paused({status->as_paused().time});
}

Task<Status> handle_medias_finalized(ActorState& state,
                                     const local_capture_actor::MediasFinalized& event) {
    auto reading = store::read_store(state.context.store->clone_store_view(),
                                     [](const store::Store& s) { return s.root.settings; });
    store::Settings settings = co_await std::move(reading);
    const std::string& project = event.context.project_id;
    for (const app::MediaUpdate& update : event.updates) {
        if (update.offset) {
            log::info(kLogTarget, "Received media offset {} for media {}", *update.offset,
                      update.media_id);
            if (settings.use_source_timestamps_synchronization) {
                CO_CHECK(
                    send(state.context.commands,
                         command(store::CommandKind::make_clip_start_offset_update_all_for_media(
                                     {*update.offset, update.media_id}),
                                 store::Scope::make_project({project}))));
            } else {
                log::info(
                    kLogTarget,
                    "Not using source timestamp offset for sync as it's disabled in settings");
            }
        }
        if (update.duration) {
            log::info(kLogTarget, "Received media duration {} for media {}", *update.duration,
                      update.media_id);
            const store::Scope scope = store::Scope::make_media({update.media_id, project});
            CO_CHECK(
                send(state.context.commands, command(store::CommandKind::make_media_status_update(
                                                         {store::MediaStatus::make_ready({})}),
                                                     scope)));
            CO_CHECK(send(
                state.context.commands,
                command(store::CommandKind::make_media_duration_update({update.duration}), scope)));
        }
    }
    co_return Status{};
}

std::string source_debug(const std::optional<std::string>& source) {
    return source ? "Some(\"" + *source + "\")" : std::string("None");
}

Task<Status> handle_capture_error(ActorState& state, const local_capture_actor::ErrorEvent& event) {
    auto reading = recorder_status(state.context.store->clone_store_view());
    store::RecorderStatus status = co_await std::move(reading);
    if (!status.is_recording() || state.error_prompted) co_return Status{};
    const std::string error = event.error ? app::debug_text(*event.error) : std::string("Other");
    log::error(kLogTarget, "Recording error occurred (source: {}): {}", source_debug(event.source),
               error);
    state.error_prompted = true;
    reporting::send_analytics_event("recording.local_capture.error", {{"error", error}});
    (void)runtime::spawn(
        prompt_recording_error(event.source, state.context.store->clone_store_view(),
                               state.context.show_message_dialog, state.context.commands));
    co_return Status{};
}

Task<Status> handle_service_crash(ActorState& state) {
    auto reading = store::read_store(
        state.context.store->clone_store_view(),
        [](const store::Store& s) -> std::pair<bool, std::optional<RecoveryTarget>> {
            const store::Recorder& recorder = s.root.recorder;
            std::optional<RecoveryTarget> target;
            if (recorder.active_target && recorder.active_take) {
                const store::Project* project =
                    s.root.projects.get(recorder.active_target->project_id);
                const store::Scene* scene =
                    project ? project->scenes.get(recorder.active_target->scene_id) : nullptr;
                const store::Take* take = scene ? scene->takes.get(*recorder.active_take) : nullptr;
                if (take) {
                    target = RecoveryTarget{recorder.active_target->project_id, {}};
                    for (const auto& [id, clip] : take->clips)
                        target->media_ids.push_back(clip.media);
                }
            }
            return {recorder.status.is_recording(), std::move(target)};
        });
    auto [recording, target] = co_await std::move(reading);
    if (!recording) co_return Status{};
    log::error(kLogTarget,
               "Local capture service crashed while recording is in progress, stopping recording "
               "and attempting recovery");
    reporting::send_analytics_event("recording.local_capture.crashed", {});
    (void)runtime::spawn(start_take_media_recovery(std::move(target), state.context.recovery));
    (void)runtime::spawn(send_stop_recording_command(state.context.commands));
    co_return Status{};
}

Task<Status> handle_event(ActorState& state, local_capture_actor::LocalCaptureEvent event) {
    namespace lc = local_capture_actor;
    if (auto* status = std::get_if<lc::StatusEvent>(&event)) {
        CO_RETURN(
            send(state.context.commands, command(store::CommandKind::make_recorder_status_update(
                                             {recorder_status_of(status->status)}))));
    }
    if (auto* finalized = std::get_if<lc::MediasFinalized>(&event)) {
        CO_RETURN(handle_medias_finalized(state, *finalized));
    }
    if (auto* error = std::get_if<lc::ErrorEvent>(&event)) {
        CO_RETURN(handle_capture_error(state, *error));
    }
    if (std::holds_alternative<lc::ServiceCrashed>(event)) {
        CO_RETURN(handle_service_crash(state));
    }
    // Preview samples are for the source preview actor.
    co_return Status{};
}

Task<void> run_recording_actor(runtime::Receiver<RecordingActorRequest> requests,
                               ActorState state) {
    bool events_open = true;
    for (;;) {
        if (!events_open) {
            auto receiving = requests.recv();
            std::optional<RecordingActorRequest> request = co_await std::move(receiving);
            if (!request) break;
            auto handling = handle_request(state, std::move(*request));
            Status handled = co_await std::move(handling);
            if (!handled.ok()) {
                log::error(kLogTarget, "Failed to handle Recording actor request: {}",
                           handled.error().chain_text());
            }
            continue;
        }
        auto next = co_await runtime::select(requests.on_recv(), state.events.on_recv());
        if (next.index() == 0) {
            std::optional<RecordingActorRequest> request = std::get<0>(std::move(next));
            if (!request) break;
            auto handling = handle_request(state, std::move(*request));
            Status handled = co_await std::move(handling);
            if (!handled.ok()) {
                log::error(kLogTarget, "Failed to handle Recording actor request: {}",
                           handled.error().chain_text());
            }
            continue;
        }
        runtime::BroadcastResult<local_capture_actor::LocalCaptureEvent> item =
            std::get<1>(std::move(next));
        if (auto* lagged = std::get_if<runtime::Lagged>(&item)) {
            log::warn(kLogTarget, "Local capture actor packet channel lagged by {} packets",
                      lagged->count);
            continue;
        }
        if (std::holds_alternative<runtime::Closed>(item)) {
            // Requests are still served; no event comes any more.
            log::warn(kLogTarget, "Local capture actor packet channel closed");
            events_open = false;
            continue;
        }
        auto handling = handle_event(state, std::get<0>(std::move(item)));
        Status handled = co_await std::move(handling);
        if (!handled.ok()) {
            log::error(kLogTarget, "Failed to handle local capture actor event: {}",
                       handled.error().chain_text());
        }
    }
    log::debug(kLogTarget, "Recording actor request channel closed");
}

}  // namespace

app::MessageDialogParams recording_error_dialog(const std::optional<std::string>& source_name) {
    app::MessageDialogParams params;
    params.title = "Velmora experienced an error.";
    params.description =
        source_name ? "An error occurred while recording '" + *source_name +
                          "'. We recommend stopping the recording to avoid any data loss. Do you "
                          "want to stop the recording?"
                    : std::string(kGenericErrorText);
    params.buttons = app::MessageDialogButtons::YesNo;
    params.level = app::MessageDialogLevel::Error;
    params.critical = true;
    return params;
}

app::LocalCaptureRecordingOptions recording_options(const StartRecordingRequest& request) {
    app::LocalCaptureRecordingOptions options;
    options.context = {request.project_id, request.scene_id, request.take_id};
    for (const auto& [source, media] : request.destination_ids)
        options.destination_ids.insert_or_assign(source, media);
    for (const auto& [media, path] : request.destination_paths)
        options.destination_paths.insert_or_assign(media, path.string());
    for (const auto& [media, path] : request.destination_cursor_tracking_paths)
        options.destination_cursor_tracking_paths.insert_or_assign(media, path.string());
    options.preferred_video_encoder = request.preferred_video_encoder;
    return options;
}

RecordingActorHandle create_recording_actor(runtime::Executor executor,
                                            RecordingActorContext context) {
    auto events = context.local_capture.subscribe();
    auto sender = main_runtime::start_actor<RecordingActorRequest>(
        executor, kRecordingRequestCapacity,
        [context = std::move(context), events = std::move(events)](auto requests) mutable {
            ActorState state{std::move(context), std::move(events)};
            return run_recording_actor(std::move(requests), std::move(state));
        });
    return RecordingActorHandle(std::move(sender));
}

}  // namespace velmora::recording_actor
