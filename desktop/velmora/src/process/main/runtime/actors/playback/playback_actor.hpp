#pragma once
// The playback actor: owns the playback service of the project being edited. It starts the
// service with the project's arguments, feeds it a store snapshot and then every patch, relays
// play, pause, seek and parameters, turns the service's reports into `playback.update`
// commands, hands its frames to the views under "playback" and restarts a crashed service where
// it was.

#include <functional>
#include <memory>
#include <string>

#include "process/main/runtime/actors/playback/handle.hpp"
#include "velmora/app/model/playback.hpp"
#include "velmora/base/result.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/sample/sample.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store/model/services.hpp"
#include "velmora/store_core/manager.hpp"

namespace velmora::playback_actor {

inline constexpr const char* kLogTarget = "velmora::process::main::runtime::actors::playback";
inline constexpr const char* kFramebufferId = "playback";

// One running playback service. Dropping it terminates the service (and so marks its end as
// asked for).
class PlaybackService {
public:
    virtual ~PlaybackService() = default;
    virtual runtime::Task<Status> send(app::PlaybackMainMessage message) = 0;
    // The service's messages; once.
    virtual runtime::Task<Result<runtime::Receiver<app::PlaybackServiceMessage>>>
    take_receiver() = 0;
    // Asked once the messages have ended: whether the service exited with a failure that
    // nobody asked for. Must stay usable after the service object is gone.
    virtual std::function<runtime::Task<bool>()> crash_check() = 0;
};

using PlaybackServiceSpawner =
    std::function<runtime::Task<Result<std::unique_ptr<PlaybackService>>>(store::PlaybackArgs)>;
// A packet of the service's pool opened as a sample (the consumer pool).
using PacketOpener =
    std::function<Result<sample::VideoSamplePtr>(const sample::VideoSamplePacket&)>;
// The views of one framebuffer id get a new frame.
using FramebufferUpdater =
    std::function<runtime::Task<Status>(std::string id, sample::VideoSamplePtr frame)>;

struct PlaybackActorLinks {
    PlaybackServiceSpawner spawn;
    std::shared_ptr<store::StoreManager> store;
    runtime::Sender<store::GenericCommand> commands;
    PacketOpener open_packet;
    FramebufferUpdater update_framebuffer;
    runtime::Clock* clock = &runtime::steady_clock();
};

PlaybackActorHandle create_playback_actor(runtime::Executor executor, PlaybackActorLinks links);

// The real `playback` service over the IPC manager.
PlaybackServiceSpawner real_playback_service(ipc::IpcManager manager);

// The command queued for a service's report on the project.
store::GenericCommand playback_update_command(
    std::string project_id, const app::PlaybackServiceMessage::UpdatePlayback& update);

// The service's arguments from the store: the project's render target, the settings.
Result<store::PlaybackArgs> playback_args(const store::Store& store, const std::string& project_id);

}  // namespace velmora::playback_actor
