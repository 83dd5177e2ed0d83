#pragma once
// What other actors hold of the recovery actor: its bounded request channel.

#include <cstddef>
#include <string>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"

namespace velmora::recovery_actor {

inline constexpr std::size_t kRecoveryRequestCapacity = 32;

struct RecoverProjectMedias {
    std::string project_id;
};

using RecoveryActorRequest = std::variant<RecoverProjectMedias>;

class RecoveryActorHandle {
public:
    explicit RecoveryActorHandle(runtime::Sender<RecoveryActorRequest> requests)
        : requests_(std::move(requests)) {}
    static RecoveryActorHandle closed() {
        return RecoveryActorHandle(actors::closed_request_sender<RecoveryActorRequest>());
    }

    runtime::Task<Status> request_media_recovery(std::string project_id) const {
        return actors::queue_request(
            requests_, RecoveryActorRequest(RecoverProjectMedias{std::move(project_id)}));
    }

    const runtime::Sender<RecoveryActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<RecoveryActorRequest> requests_;
};

}  // namespace velmora::recovery_actor
