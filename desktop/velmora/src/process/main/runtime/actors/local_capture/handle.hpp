#pragma once
// What other actors hold of the local capture actor: its bounded request channel.

#include <cstddef>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"

namespace velmora::local_capture_actor {

inline constexpr std::size_t kLocalCaptureRequestCapacity = 32;

struct RestartCapture {};

using LocalCaptureActorRequest = std::variant<RestartCapture>;

class LocalCaptureActorHandle {
public:
    explicit LocalCaptureActorHandle(runtime::Sender<LocalCaptureActorRequest> requests)
        : requests_(std::move(requests)) {}
    static LocalCaptureActorHandle closed() {
        return LocalCaptureActorHandle(actors::closed_request_sender<LocalCaptureActorRequest>());
    }

    runtime::Task<Status> request_capture_restart() const {
        return actors::queue_request(requests_, LocalCaptureActorRequest(RestartCapture{}));
    }

    const runtime::Sender<LocalCaptureActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<LocalCaptureActorRequest> requests_;
};

}  // namespace velmora::local_capture_actor
