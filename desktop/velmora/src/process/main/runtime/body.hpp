#pragma once
// The runtime body: the IPC manager, the actors in their fixed order, the main window and the
// start-up requests, the wait for the shutdown request, and the shutdown.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "process/main/runtime/actors/account/handle.hpp"
#include "process/main/runtime/actors/audio_output_detect/handle.hpp"
#include "process/main/runtime/actors/cache/handle.hpp"
#include "process/main/runtime/actors/deep_link/handle.hpp"
#include "process/main/runtime/actors/dialog/handle.hpp"
#include "process/main/runtime/actors/disk_stats/handle.hpp"
#include "process/main/runtime/actors/export/handle.hpp"
#include "process/main/runtime/actors/import/handle.hpp"
#include "process/main/runtime/actors/local_capture/handle.hpp"
#include "process/main/runtime/actors/media/handle.hpp"
#include "process/main/runtime/actors/menu/handle.hpp"
#include "process/main/runtime/actors/module/handle.hpp"
#include "process/main/runtime/actors/permission/handle.hpp"
#include "process/main/runtime/actors/playback/handle.hpp"
#include "process/main/runtime/actors/player/handle.hpp"
#include "process/main/runtime/actors/project/project_actor.hpp"
#include "process/main/runtime/actors/recording/handle.hpp"
#include "process/main/runtime/actors/recovery/handle.hpp"
#include "process/main/runtime/actors/sound_effect/handle.hpp"
#include "process/main/runtime/actors/source_detect/handle.hpp"
#include "process/main/runtime/actors/source_preview/handle.hpp"
#include "process/main/runtime/actors/source_thumbnail/handle.hpp"
#include "process/main/runtime/actors/task/task_actor.hpp"
#include "process/main/runtime/actors/transcription/handle.hpp"
#include "process/main/runtime/actors/update/handle.hpp"
#include "process/main/runtime/actors/window/handle.hpp"
#include "process/main/runtime/framebuffer/framebuffer.hpp"
#include "process/main/runtime/runtime.hpp"
#include "process/main/runtime/shutdown.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/shared_pool/consumer.hpp"
#include "velmora/window/requests.hpp"

namespace velmora::main_runtime {

// Asks the window row for the main window; its reply is the window's id.
using MainWindowRequest = std::function<runtime::Task<Result<window::WindowId>>()>;
// One of the four shutdown tasks: asks its actor to stop and waits until it has.
using ShutdownTask = std::function<runtime::Task<void>()>;

// What the rows create and keep, in creation order. Every row receives only what rows before
// it have made. `keep` records how to release a value, so that the body can release everything
// in the reverse order of creation, at the end or when a row fails.
class RuntimeActors {
public:
    RuntimeActors(runtime::Executor executor, MainRuntimeParams params,
                  CommandSender command_sender, CommandReceiver command_receiver);
    ~RuntimeActors() { release_all(); }
    RuntimeActors(const RuntimeActors&) = delete;
    RuntimeActors& operator=(const RuntimeActors&) = delete;

    template <typename T>
    T& keep(std::optional<T>& slot, T value) {
        slot.emplace(std::move(value));
        releases_.push_back([&slot] { slot.reset(); });
        return *slot;
    }
    // Releases what was kept, newest first.
    void release_all();

    runtime::Executor executor;
    MainRuntimeParams params;
    CommandSender command_sender;
    // Taken by the command actor (row 37); until that row exists the body holds it.
    std::optional<CommandReceiver> command_receiver;
    runtime::Clock* clock = &runtime::steady_clock();

    std::optional<ipc::IpcManager> ipc;
    std::optional<shared_pool::ConsumerPool> consumer_pool;
    // Made with the IPC manager when there is a window manager.
    std::optional<std::shared_ptr<framebuffer::FramebufferRegistry>> framebuffers;

    std::optional<project_actor::ProjectActorHandle> project;
    runtime::CancellationToken project_shutdown;
    std::optional<runtime::JoinHandle<void>> project_join;
    std::optional<sound_effect_actor::SoundEffectActorHandle> sound_effect;
    std::optional<window_actor::WindowActorHandle> window;
    std::optional<MainWindowRequest> main_window;
    // The main window's id once the start-up requests have opened it (-1 before).
    std::shared_ptr<std::atomic<std::int64_t>> main_window_id =
        std::make_shared<std::atomic<std::int64_t>>(-1);
    std::optional<cache_actor::CacheActorHandle> cache;
    std::optional<source_detect_actor::SourceDetectActorHandle> source_detect;
    std::optional<local_capture_actor::LocalCaptureActorHandle> local_capture;
    std::optional<source_preview_actor::SourcePreviewActorHandle> source_preview;
    std::optional<task_actor::TaskActorHandle> task;
    std::optional<export_actor::ExportActorHandle> export_;
    std::optional<dialog_actor::DialogActorHandle> dialog;
    std::optional<recovery_actor::RecoveryActorHandle> recovery;
    std::optional<recording_actor::RecordingActorHandle> recording;
    std::optional<disk_stats_actor::DiskStatsActorHandle> disk_stats;
    std::optional<media_actor::MediaActorHandle> media;
    std::optional<source_thumbnail_actor::SourceThumbnailActorHandle> source_thumbnail;
    std::optional<import_actor::ImportActorHandle> import;
    std::optional<menu_actor::MenuActorHandle> menu;
    std::optional<deep_link_actor::DeepLinkActorHandle> deep_link;
    std::optional<account_actor::AccountActorHandle> account;
    std::optional<permission_actor::PermissionActorHandle> permission;
    std::optional<playback_actor::PlaybackActorHandle> playback;
    std::optional<player_actor::PlayerActorHandle> player;
    std::optional<module_actor::ModuleActorHandle> module;
    std::optional<transcription_actor::TranscriptionActorHandle> transcription;
    std::optional<audio_output_detect_actor::AudioOutputDetectActorHandle> audio_output_detect;
    std::optional<update_actor::UpdateActorHandle> update;

    // The four actors that finish cleanly. An absent row's signal starts stopped, so that its
    // shutdown task ends at once.
    ShutdownTask window_shutdown;
    ShutdownTask command_shutdown;
    ShutdownTask local_capture_shutdown;
    ShutdownTask player_shutdown;

private:
    std::vector<std::function<void()>> releases_;
};

// One row of the fixed order. `create` runs after every earlier row has succeeded; its error
// ends the body under `failure` (when not empty).
struct ActorRow {
    int number;
    std::string_view name;
    std::string_view failure;
    std::function<runtime::Task<Status>(RuntimeActors&)> create;
};

// The rows present in this build, in their fixed order.
std::vector<ActorRow> present_actor_rows();

// What the body is built from; tests replace the rows and the IPC listener.
struct RuntimeSetup {
    std::vector<ActorRow> rows = present_actor_rows();
    // None: the IPC directory and the execution scope's main socket.
    std::optional<ipc::IpcPortName> socket_name;
    runtime::Clock* clock = &runtime::steady_clock();
};

// The body, strictly in order: IPC manager and rows; main window and start-up requests; the
// wait for `token`; the four shutdown tasks (awaited in the order window, command, local
// capture, player); then the project actor's own shutdown, which saves dirty projects; then
// every handle is released, newest first.
runtime::Task<Status> run_runtime_body(MainRuntimeParams params, MainRuntimeOptions options,
                                       CommandSender command_sender,
                                       CommandReceiver command_receiver,
                                       runtime::CancellationToken token, RuntimeSetup setup = {});

}  // namespace velmora::main_runtime
