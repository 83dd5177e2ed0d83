// The recording control requests: stop (the take closed in the store, the preview dialog, the
// recorder closed once idle), pause, resume, the countdown skip, and a new countdown sound played
// once so that the user hears the choice. The recording actor decides what a request means in
// its state; these handlers only hand requests over.

#include "process/main/runtime/actors/command/handlers/handlers.hpp"
#include "process/main/runtime/actors/command/tasks/command.hpp"
#include "process/main/runtime/actors/sound_effect/sound_effect_actor.hpp"
#include "util/wait.hpp"
#include "velmora/log/log.hpp"

namespace velmora::command_actor {

using store::CommandKind;

namespace {

struct StoppedTake {
    std::string project_id;
    std::string scene_id;
    std::string take_id;
};

}  // namespace

Task<Status> handle_recorder_stop_recording_request(bool close_recorder, bool show_preview,
                                                    RecordingControlHandles handles) {
    auto reading =
        store::read_store(handles.store, [](const store::Store& s) -> Result<StoppedTake> {
            const store::Recorder& recorder = s.root.recorder;
            if (!recorder.active_target) {
                return Err(std::string("Requested to stop recording without an active target"));
            }
            if (!recorder.active_take) {
                return Err(std::string("Requested to stop recording without an active take"));
            }
            return StoppedTake{recorder.active_target->project_id, recorder.active_target->scene_id,
                               *recorder.active_take};
        });
    Result<StoppedTake> take = co_await std::move(reading);
    if (!take.ok()) co_return Err(std::move(take).error());

    // Not awaited beyond the queueing: the capture ends on the recording actor's own time.
    auto stopping = handles.recording.request_recording_stop();
    Status stopped = co_await std::move(stopping);
    if (!stopped.ok()) co_return stopped;

    auto unsetting = send_command(handles.commands,
                                  make_command(CommandKind::make_recorder_active_take_update({})));
    Status unset = co_await std::move(unsetting);
    if (!unset.ok()) co_return unset;

    Result<double> now = handles.stamps->now_unix_seconds();
    if (!now.ok()) co_return Err(std::move(now).error());
    auto ending = send_command(
        handles.commands,
        make_command(CommandKind::make_take_ended_at_update({*now}),
                     store::Scope::make_take({take->scene_id, take->project_id, take->take_id})));
    Status ended = co_await std::move(ending);
    if (!ended.ok()) co_return ended;

    if (show_preview) {
        store::TakePreviewDialog dialog;
        dialog.scene_id = take->scene_id;
        dialog.take_id = take->take_id;
        auto opening = send_command(
            handles.commands,
            make_command(CommandKind::make_project_take_preview_dialog_open({std::move(dialog)}),
                         project_scope(take->project_id)));
        Status opened = co_await std::move(opening);
        if (!opened.ok()) co_return opened;
    }
    if (!close_recorder) co_return Status{};

    // The store shows `Recording` until the recording actor hears the capture end; the window
    // closes only once the recorder is idle.
    store::StoreView view = handles.store;
    auto idle = [view]() -> Task<Result<std::optional<bool>>> {
        auto looking = store::read_store(view, [](const store::Store& s) {
            const store::RecorderStatus& status = s.root.recorder.status;
            return status.is_initializing() || status.is_ready();
        });
        const bool is_idle = co_await std::move(looking);
        co_return is_idle ? std::optional<bool>(true) : std::nullopt;
    };
    auto waiting = util::wait_for_condition(*handles.clock, kRecorderIdleTimeout, idle);
    Result<bool> became_idle = co_await std::move(waiting);
    if (!became_idle.ok()) co_return Err(std::move(became_idle).error());
    auto closing = send_command(std::move(handles.commands),
                                make_command(CommandKind::make_request_recorder_close({true})));
    co_return co_await std::move(closing);
}

Task<Status> handle_recorder_pause_recording_request(
    recording_actor::RecordingActorHandle recording) {
    return recording.request_recording_pause();
}

Task<Status> handle_recorder_resume_recording_request(
    recording_actor::RecordingActorHandle recording) {
    return recording.request_recording_resume();
}

Task<Status> handle_recorder_countdown_skip_request(
    recording_actor::RecordingActorHandle recording) {
    return recording.skip_recording_countdown();
}

Task<Status> handle_settings_countdown_sound_update(
    std::optional<store::CountdownSound> sound,
    sound_effect_actor::SoundEffectActorHandle sound_effect) {
    log::info(kLogTarget, "Updating countdown sound to {}",
              sound_effect_actor::countdown_sound_debug(sound));
    auto setting = sound_effect.set_countdown_sound(sound);
    Status set = co_await std::move(setting);
    if (!set.ok()) co_return set;
    auto playing = sound_effect.play_countdown_sound();
    co_return co_await std::move(playing);
}

}  // namespace velmora::command_actor
