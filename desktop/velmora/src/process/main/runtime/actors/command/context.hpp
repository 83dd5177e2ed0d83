#pragma once
// The command actor: the only writer of the main process's store. Every command, from a page,
// another actor or one of its own tasks, passes through it in queue order: its analytics event,
// the pre-store effect handler, the store step and the post-store effect handler. Requests
// become detached per-command tasks that talk to the other actors and send follow-up commands.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "process/main/runtime/actors/account/handle.hpp"
#include "process/main/runtime/actors/audio_output_detect/handle.hpp"
#include "process/main/runtime/actors/deep_link/handle.hpp"
#include "process/main/runtime/actors/dialog/handle.hpp"
#include "process/main/runtime/actors/export/handle.hpp"
#include "process/main/runtime/actors/launcher/handle.hpp"
#include "process/main/runtime/actors/local_capture/handle.hpp"
#include "process/main/runtime/actors/media/handle.hpp"
#include "process/main/runtime/actors/menu/handle.hpp"
#include "process/main/runtime/actors/permission/handle.hpp"
#include "process/main/runtime/actors/playback/handle.hpp"
#include "process/main/runtime/actors/player/handle.hpp"
#include "process/main/runtime/actors/project/handle.hpp"
#include "process/main/runtime/actors/recording/handle.hpp"
#include "process/main/runtime/actors/recovery/handle.hpp"
#include "process/main/runtime/actors/sound_effect/handle.hpp"
#include "process/main/runtime/actors/source_preview/handle.hpp"
#include "process/main/runtime/actors/transcription/handle.hpp"
#include "process/main/runtime/actors/update/handle.hpp"
#include "process/main/runtime/actors/window/handle.hpp"
#include "process/main/runtime/helpers/screen_picker/screen_picker.hpp"
#include "process/main/runtime/shutdown.hpp"
#include "velmora/app/model/runtime.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store/stamps.hpp"
#include "velmora/store_core/manager.hpp"

namespace velmora::command_actor {

inline constexpr std::string_view kLogTarget = "velmora::process::main::runtime::actors::command";
inline constexpr std::size_t kCommandChannelCapacity = 10000;

using CommandSender = runtime::Sender<store::GenericCommand>;
using CommandReceiver = runtime::Receiver<store::GenericCommand>;

// Observers for tools and tests, all optional: each command as it is taken, the actor's
// failures, the per-command tasks' failures, and how many of those tasks run now.
struct CommandHooks {
    std::function<void(const store::GenericCommand&)> on_command;
    std::function<void(const Error&)> on_failed;
    std::function<void(const Error&)> on_task_failed;
    std::atomic<int> running_tasks{0};
};

// The import actor as the command side uses it: its handle's `start_media_import` (it returns
// once the import's tasks run), bound to the handle by the runtime. Without one an import fails
// with "Media import is not available".
using StartMediaImport =
    std::function<runtime::Task<Status>(std::filesystem::path, app::MediaImportTarget)>;
// Cancels a running background task by its id ("Task not found: " when none runs): the task
// actor's `cancel_task`, bound by the runtime. Without one a cancel fails.
using CancelTask = std::function<runtime::Task<Status>(task::TaskRequestId)>;

// A project actor handle on a closed channel with no projects, for contexts without one.
inline project_actor::ProjectActorHandle closed_project_handle() {
    return project_actor::ProjectActorHandle(
        actors::closed_request_sender<project_actor::ProjectActorRequest>(),
        std::make_shared<project_actor::ProjectHandles>());
}

// What both effect handlers read and what per-command tasks take clones of. Every member is a
// shared handle: a task owns its copies and may outlive the command that started it. A handle
// left out is on a closed channel, so that the requests of an actor not built yet fail as a
// stopped actor's do.
struct CommandHandlerContext {
    CommandSender command_sender;
    std::shared_ptr<store::StoreManager> store_manager;
    source_preview_actor::SourcePreviewActorHandle source_preview =
        source_preview_actor::SourcePreviewActorHandle::closed();
    recording_actor::RecordingActorHandle recording =
        recording_actor::RecordingActorHandle::closed();
    project_actor::ProjectActorHandle project = closed_project_handle();
    playback_actor::PlaybackActorHandle playback = playback_actor::PlaybackActorHandle::closed();
    export_actor::ExportActorHandle export_ = export_actor::ExportActorHandle::closed();
    dialog_actor::DialogActorHandle dialog = dialog_actor::DialogActorHandle::closed();
    permission_actor::PermissionActorHandle permission =
        permission_actor::PermissionActorHandle::closed();
    player_actor::PlayerActorHandle player = player_actor::PlayerActorHandle::closed();
    menu_actor::MenuActorHandle menu = menu_actor::MenuActorHandle::closed();
    media_actor::MediaActorHandle media = media_actor::MediaActorHandle::closed();
    local_capture_actor::LocalCaptureActorHandle local_capture =
        local_capture_actor::LocalCaptureActorHandle::closed();
    transcription_actor::TranscriptionActorHandle transcription =
        transcription_actor::TranscriptionActorHandle::closed();
    window_actor::WindowActorHandle window = window_actor::WindowActorHandle::closed();
    deep_link_actor::DeepLinkActorHandle deep_link = deep_link_actor::DeepLinkActorHandle::closed();
    account_actor::AccountActorHandle account = account_actor::AccountActorHandle::closed();
    update_actor::UpdateActorHandle update = update_actor::UpdateActorHandle::closed();
    audio_output_detect_actor::AudioOutputDetectActorHandle audio_output_detect =
        audio_output_detect_actor::AudioOutputDetectActorHandle::closed();
    sound_effect_actor::SoundEffectActorHandle sound_effect =
        sound_effect_actor::SoundEffectActorHandle::closed();
    StartMediaImport start_media_import;
    launcher_actor::LauncherHandle launcher = launcher_actor::LauncherHandle::closed();
    // Where per-command tasks run, and the clock of their waits and of the handlers' timing.
    runtime::Executor executor;
    runtime::Clock* clock = &runtime::steady_clock();
    // New ids and the wall clock of what the tasks create.
    store::Stamps* stamps = &store::system_stamps();
    std::shared_ptr<CommandHooks> hooks;
    // The screen picker's program: the running executable unless tests or tools name another.
    main_runtime::ScreenPickerProgram screen_picker;
    // The task actor's cancel, for media imports.
    CancelTask cancel_import_task;
};

// What the runtime start hands to `create_command_actor`, consumed by the call: the receiving
// end of the command channel and the handler context, whose `executor` the call sets. Handles
// left out are on closed channels.
struct CommandActorDependencies {
    CommandReceiver command_receiver;
    // Not kept: dropped by the constructor.
    recovery_actor::RecoveryActorHandle recovery = recovery_actor::RecoveryActorHandle::closed();
    CommandHandlerContext context;
};

// What the runtime keeps: a shutdown request ends the loop, which then marks itself stopped.
struct CommandActorHandle {
    main_runtime::ShutdownSignal shutdown;
};

// Starts the actor on `executor` (its tasks run there too). Never fails; the result has the
// form every actor constructor has.
Result<CommandActorHandle> create_command_actor(runtime::Executor executor,
                                                CommandActorDependencies dependencies);

// The loop, for tests and tools: runs until a shutdown is requested or every sender is gone,
// then marks `shutdown` stopped.
runtime::Task<void> run_command_actor(CommandReceiver commands,
                                      std::shared_ptr<store::StoreManager> store_manager,
                                      CommandHandlerContext context,
                                      main_runtime::ShutdownSignal shutdown);

// One command through the actor: analytics, pre-store handler, store step, post-store handler.
// Failures take the failure path (logged, reported) and are returned for tests.
runtime::Task<Status> handle_command(store::StoreManager& store_manager,
                                     const CommandHandlerContext& context,
                                     store::GenericCommand command);

// The analytics event of a command, if it has one.
std::optional<std::string_view> command_analytics_event(const store::CommandKind& kind);

// The pre-store effect handler: true when it took the command over (the store never sees it),
// false to pass it on, or an error.
Result<bool> run_command_effect_handler(const CommandHandlerContext& context,
                                        const store::GenericCommand& command);
// The post-store effect handler; always succeeds.
Status run_command_post_store_effect_handler(const CommandHandlerContext& context,
                                             const store::GenericCommand& command);

// The warning for an effect handler slower than 10 ms ("" when it was not); `post_store` picks
// the text.
std::string slow_handler_warning(std::string_view tag, runtime::Duration elapsed, bool post_store);

}  // namespace velmora::command_actor
