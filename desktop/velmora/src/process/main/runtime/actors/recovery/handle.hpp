#pragma once
// What other actors hold of the recovery actor: its bounded request channel. Each request asks
// for one interrupted recording of a project to be repaired in place.

#include <cstddef>
#include <string>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"

namespace velmora::recovery_actor {

inline constexpr std::size_t kRecoveryRequestCapacity = 32;

struct RecoverMedia {
    std::string project_id;
    std::string media_id;
};

using RecoveryActorRequest = std::variant<RecoverMedia>;

class RecoveryActorHandle {
public:
    explicit RecoveryActorHandle(runtime::Sender<RecoveryActorRequest> requests)
        : requests_(std::move(requests)) {}
    static RecoveryActorHandle closed() {
        return RecoveryActorHandle(actors::closed_request_sender<RecoveryActorRequest>());
    }

    // Queues the recovery of one media, waiting for room; fails once the actor has ended.
    runtime::Task<Status> request_media_recovery(std::string project_id,
                                                 std::string media_id) const {
        return actors::queue_request(requests_, RecoveryActorRequest(RecoverMedia{
                                                    std::move(project_id), std::move(media_id)}));
    }

    const runtime::Sender<RecoveryActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<RecoveryActorRequest> requests_;
};

}  // namespace velmora::recovery_actor
