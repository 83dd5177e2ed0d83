#pragma once
// What other actors hold of the playback actor: its bounded request channel. The command
// actor's registrations never wait for room; every other request does.

#include <cstddef>
#include <string>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"

namespace velmora::playback_actor {

inline constexpr std::size_t kPlaybackRequestCapacity = 32;

struct RegisterProject {
    std::string project_id;
};
struct UnregisterProject {
    std::string project_id;
};
struct Restart {};
struct Seek {
    double time = 0.0;
};

using PlaybackActorRequest = std::variant<RegisterProject, UnregisterProject, Restart, Seek>;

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

    const runtime::Sender<PlaybackActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<PlaybackActorRequest> requests_;
};

}  // namespace velmora::playback_actor
