#pragma once
// What other actors hold of the update actor: its bounded request channel (32 places).

#include <cstddef>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"

namespace velmora::update_actor {

inline constexpr std::size_t kUpdateRequestCapacity = 32;

// Looks for a newer release; `user_requested` is false for the automatic checks.
struct CheckForUpdates {
    bool user_requested = false;
};

// Opens the update page in the browser (the offer's "Update now").
struct OpenUpdatePage {};

using UpdateActorRequest = std::variant<CheckForUpdates, OpenUpdatePage>;

class UpdateActorHandle {
public:
    explicit UpdateActorHandle(runtime::Sender<UpdateActorRequest> requests)
        : requests_(std::move(requests)) {}
    static UpdateActorHandle closed() {
        return UpdateActorHandle(actors::closed_request_sender<UpdateActorRequest>());
    }

    runtime::Task<Status> check_for_updates(bool user_requested) const {
        return actors::queue_request(requests_,
                                     UpdateActorRequest(CheckForUpdates{user_requested}));
    }

    runtime::Task<Status> request_update_page() const {
        return actors::queue_request(requests_, UpdateActorRequest(OpenUpdatePage{}));
    }

    const runtime::Sender<UpdateActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<UpdateActorRequest> requests_;
};

}  // namespace velmora::update_actor
