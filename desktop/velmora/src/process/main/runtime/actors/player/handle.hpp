#pragma once
// What other actors hold of the player actor: its bounded request channel and its shutdown
// signal. The command actor's registrations never wait for room; play, pause and seek do.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "process/main/runtime/actors/actor.hpp"
#include "process/main/runtime/actors/handle_support.hpp"
#include "process/main/runtime/shutdown.hpp"
#include "velmora/app/model/playback.hpp"
#include "velmora/store/model/command_payloads.hpp"

namespace velmora::player_actor {

inline constexpr std::size_t kPlayerRequestCapacity = 100;

struct Register {
    std::string project_id;
    std::string session_id;
    std::vector<store::PlayerMedia> medias;
    std::optional<bool> autoplay;
};
struct Unregister {
    std::string session_id;
};
struct Play {
    std::string session_id;
};
struct Pause {
    std::string session_id;
};
struct Seek {
    std::string session_id;
    double time = 0.0;
};
// Queued every 100 ms by a session's ticker while some of its medias are not sent yet.
struct CheckMediasReady {};
// A message of the running service, forwarded by its forwarder.
struct ServiceMessage {
    app::PlayerServiceMessage message;
};

using PlayerActorRequest =
    std::variant<Register, Unregister, Play, Pause, Seek, CheckMediasReady, ServiceMessage>;

class PlayerActorHandle {
public:
    PlayerActorHandle(runtime::Sender<PlayerActorRequest> requests,
                      main_runtime::ShutdownSignal signal)
        : requests_(std::move(requests)), signal_(std::move(signal)) {}
    // A handle over a bare request channel (stand-ins in tests); it counts as stopped.
    explicit PlayerActorHandle(runtime::Sender<PlayerActorRequest> requests)
        : requests_(std::move(requests)) {
        signal_.mark_stopped();
    }
    static PlayerActorHandle closed() {
        return PlayerActorHandle(actors::closed_request_sender<PlayerActorRequest>());
    }

    // Each waits for room and returns once the request is queued; fails once the actor has
    // stopped.
    runtime::Task<Status> play_player(std::string session_id) const {
        return actors::queue_request(requests_, PlayerActorRequest(Play{std::move(session_id)}));
    }
    runtime::Task<Status> pause_player(std::string session_id) const {
        return actors::queue_request(requests_, PlayerActorRequest(Pause{std::move(session_id)}));
    }
    runtime::Task<Status> seek_player(std::string session_id, double time) const {
        return actors::queue_request(requests_,
                                     PlayerActorRequest(Seek{std::move(session_id), time}));
    }

    // Asks the actor to stop and waits until it has.
    runtime::Task<void> shutdown() const { return main_runtime::shutdown_actor(signal_); }
    const main_runtime::ShutdownSignal& signal() const { return signal_; }

    const runtime::Sender<PlayerActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<PlayerActorRequest> requests_;
    main_runtime::ShutdownSignal signal_;
};

// Queues a registration without waiting: "Failed to register player actor, channel is full" or
// "..., channel is closed" when it cannot.
inline Status register_player_session(const PlayerActorHandle& player, std::string project_id,
                                      std::string session_id,
                                      std::vector<store::PlayerMedia> medias,
                                      std::optional<bool> autoplay) {
    return main_runtime::try_post(
        player.request_sender(),
        PlayerActorRequest(
            Register{std::move(project_id), std::move(session_id), std::move(medias), autoplay}),
        "Failed to register player actor");
}

// Queues an unregistration without waiting, failing as `register_player_session` does.
inline Status unregister_player_session(const PlayerActorHandle& player, std::string session_id) {
    return main_runtime::try_post(player.request_sender(),
                                  PlayerActorRequest(Unregister{std::move(session_id)}),
                                  "Failed to unregister player actor");
}

}  // namespace velmora::player_actor
