#pragma once
// What other actors hold of the media actor: its bounded request channel.

#include <cstddef>
#include <string>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"

namespace velmora::media_actor {

inline constexpr std::size_t kMediaRequestCapacity = 32;

struct ResolveProjectMedias {
    std::string project_id;
};

using MediaActorRequest = std::variant<ResolveProjectMedias>;

class MediaActorHandle {
public:
    explicit MediaActorHandle(runtime::Sender<MediaActorRequest> requests)
        : requests_(std::move(requests)) {}
    static MediaActorHandle closed() {
        return MediaActorHandle(actors::closed_request_sender<MediaActorRequest>());
    }

    // Has the project's medias resolved (an `Importing` media left over becomes an error).
    runtime::Task<Status> resolve_project_medias(std::string project_id) const {
        return actors::queue_request(
            requests_, MediaActorRequest(ResolveProjectMedias{std::move(project_id)}));
    }

    const runtime::Sender<MediaActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<MediaActorRequest> requests_;
};

}  // namespace velmora::media_actor
