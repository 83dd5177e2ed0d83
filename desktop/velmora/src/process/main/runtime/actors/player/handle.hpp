#pragma once
// What other actors hold of the player actor: its bounded request channel. The command actor's
// registrations never wait for room.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "process/main/runtime/actors/handle_support.hpp"
#include "velmora/store/model/command_payloads.hpp"

namespace velmora::player_actor {

inline constexpr std::size_t kPlayerRequestCapacity = 32;

struct Register {
    std::string project_id;
    std::string session_id;
    std::vector<store::PlayerMedia> medias;
    std::optional<bool> autoplay;
};
struct Unregister {
    std::string session_id;
};

using PlayerActorRequest = std::variant<Register, Unregister>;

class PlayerActorHandle {
public:
    explicit PlayerActorHandle(runtime::Sender<PlayerActorRequest> requests)
        : requests_(std::move(requests)) {}
    static PlayerActorHandle closed() {
        return PlayerActorHandle(actors::closed_request_sender<PlayerActorRequest>());
    }

    const runtime::Sender<PlayerActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<PlayerActorRequest> requests_;
};

}  // namespace velmora::player_actor
