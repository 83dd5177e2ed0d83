#pragma once
// The recording actor: the countdown with its sound, the forwarding of a recording's start,
// stop, pause and resume to the local capture actor, and the store commands made from that
// actor's events. See README.md beside this file.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/main/runtime/actors/dialog/handle.hpp"
#include "process/main/runtime/actors/local_capture/handle.hpp"
#include "process/main/runtime/actors/recording/handle.hpp"
#include "process/main/runtime/actors/recovery/handle.hpp"
#include "process/main/runtime/actors/sound_effect/handle.hpp"
#include "velmora/app/model/runtime.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store_core/manager.hpp"

namespace velmora::recording_actor {

inline constexpr std::string_view kLogTarget = "velmora::process::main::runtime::actors::recording";

// Shows a message dialog and gives the user's answer (the dialog actor's operation).
using ShowMessageDialog = std::function<runtime::Task<Result<dialog_actor::MessageDialogAnswer>>(
    app::MessageDialogParams)>;

struct RecordingActorContext {
    local_capture_actor::LocalCaptureActorHandle local_capture =
        local_capture_actor::LocalCaptureActorHandle::closed();
    runtime::Sender<store::GenericCommand> commands;
    std::shared_ptr<store::StoreManager> store;
    ShowMessageDialog show_message_dialog;
    recovery_actor::RecoveryActorHandle recovery = recovery_actor::RecoveryActorHandle::closed();
    sound_effect_actor::SoundEffectActorHandle sound_effect =
        sound_effect_actor::SoundEffectActorHandle::closed();
    // The countdown's readiness wait and ticks.
    runtime::Clock* clock = &runtime::steady_clock();
    // Called as each countdown task ends, whatever its ending (tools wait on it).
    std::function<void()> countdown_ended;
};

// The dialog a capture error shows; `source_name` when the failing source is known.
app::MessageDialogParams recording_error_dialog(const std::optional<std::string>& source_name);

// The options the local capture service takes for a start request (maps passed unchanged).
app::LocalCaptureRecordingOptions recording_options(const StartRecordingRequest& request);

// Subscribes to the local capture actor's events at once, then starts the loop on `executor`.
RecordingActorHandle create_recording_actor(runtime::Executor executor,
                                            RecordingActorContext context);

}  // namespace velmora::recording_actor
