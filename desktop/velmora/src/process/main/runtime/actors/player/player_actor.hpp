#pragma once
// The player actor: owns the media preview player of the front end. One registered session at
// a time, with one `player` service; its medias are handed to the service once they are ready
// in the project, the page's play, pause and seek are relayed for that session only, the
// service's reports become `player.update` commands and its frames go to the views named by
// each frame's media id.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "process/main/runtime/actors/player/handle.hpp"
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

namespace velmora::player_actor {

inline constexpr const char* kLogTarget = "velmora::process::main::runtime::actors::player";

// One running player service. Dropping it terminates the service.
class PlayerService {
public:
    virtual ~PlayerService() = default;
    virtual runtime::Task<Status> send(app::PlayerMainMessage message) = 0;
    // The service's messages; once.
    virtual runtime::Task<Result<runtime::Receiver<app::PlayerServiceMessage>>> take_receiver() = 0;
};

using PlayerServiceSpawner =
    std::function<runtime::Task<Result<std::unique_ptr<PlayerService>>>(store::PlayerArgs)>;
// A packet of the service's pool opened as a sample (the consumer pool).
using PacketOpener =
    std::function<Result<sample::VideoSamplePtr>(const sample::VideoSamplePacket&)>;
// The views of one framebuffer id get a new frame.
using FramebufferUpdater =
    std::function<runtime::Task<Status>(std::string id, sample::VideoSamplePtr frame)>;

struct PlayerActorLinks {
    PlayerServiceSpawner spawn;
    std::shared_ptr<store::StoreManager> store;
    runtime::Sender<store::GenericCommand> commands;
    PacketOpener open_packet;
    FramebufferUpdater update_framebuffer;
    // The medias ticker's 100 ms.
    runtime::Clock* clock = &runtime::steady_clock();
};

PlayerActorHandle create_player_actor(runtime::Executor executor, PlayerActorLinks links);

// The real `player` service over the IPC manager.
PlayerServiceSpawner real_player_service(ipc::IpcManager manager);

// The command queued for a service's report on the session's project.
store::GenericCommand player_update_command(std::string project_id,
                                            const app::PlayerServiceMessage::UpdatePlayer& update);

// The service's arguments: the registered medias and the settings.
store::PlayerArgs player_args(const store::Store& store, std::vector<store::PlayerMedia> medias);

}  // namespace velmora::player_actor
