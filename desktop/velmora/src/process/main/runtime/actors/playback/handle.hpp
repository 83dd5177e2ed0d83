#pragma once
// What other actors hold of the playback actor: its bounded request channel. The command
// actor's registrations never wait for room; every other request does.

#include <cstddef>
#include <string>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"
#include "velmora/app/model/playback.hpp"

namespace velmora::playback_actor {

inline constexpr std::size_t kPlaybackRequestCapacity = 100;

struct RegisterProject {
    std::string project_id;
};
struct UnregisterProject {
    std::string project_id;
};
struct Restart {
    // Sent by the watcher of a service that crashed (restarts are then spaced and counted).
    bool after_crash = false;
};
struct Seek {
    double time = 0.0;
};
struct Play {};
struct Pause {};
struct SetParameter {
    std::string key;
    std::string value;
};
// A message of the running service, forwarded by its watcher.
struct ServiceMessage {
    app::PlaybackServiceMessage message;
};

using PlaybackActorRequest = std::variant<RegisterProject, UnregisterProject, Restart, Seek, Play,
                                          Pause, SetParameter, ServiceMessage>;

class PlaybackActorHandle {
public:
    explicit PlaybackActorHandle(runtime::Sender<PlaybackActorRequest> requests)
        : requests_(std::move(requests)) {}
    static PlaybackActorHandle closed() {
        return PlaybackActorHandle(actors::closed_request_sender<PlaybackActorRequest>());
    }

    runtime::Task<Status> restart_playback() const {
        return actors::queue_request(requests_, PlaybackActorRequest(Restart{}));
    }
    runtime::Task<Status> seek_playback(double time) const {
        return actors::queue_request(requests_, PlaybackActorRequest(Seek{time}));
    }
    runtime::Task<Status> play_playback() const {
        return actors::queue_request(requests_, PlaybackActorRequest(Play{}));
    }
    runtime::Task<Status> pause_playback() const {
        return actors::queue_request(requests_, PlaybackActorRequest(Pause{}));
    }
    runtime::Task<Status> set_playback_parameter(std::string key, std::string value) const {
        return actors::queue_request(
            requests_, PlaybackActorRequest(SetParameter{std::move(key), std::move(value)}));
    }

    const runtime::Sender<PlaybackActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<PlaybackActorRequest> requests_;
};

}  // namespace velmora::playback_actor
