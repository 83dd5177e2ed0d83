#pragma once
// What other actors hold of the deep link actor: its bounded request channel (8 places).

#include <cstddef>
#include <string>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"

namespace velmora::deep_link_actor {

inline constexpr std::size_t kDeepLinkRequestCapacity = 8;

struct OpenDeepLink {
    std::string url;
};

using DeepLinkActorRequest = std::variant<OpenDeepLink>;

class DeepLinkActorHandle {
public:
    explicit DeepLinkActorHandle(runtime::Sender<DeepLinkActorRequest> requests)
        : requests_(std::move(requests)) {}
    static DeepLinkActorHandle closed() {
        return DeepLinkActorHandle(actors::closed_request_sender<DeepLinkActorRequest>());
    }

    runtime::Task<Status> open_deep_link(std::string url) const {
        return actors::queue_request(requests_, DeepLinkActorRequest(OpenDeepLink{std::move(url)}));
    }

    const runtime::Sender<DeepLinkActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<DeepLinkActorRequest> requests_;
};

}  // namespace velmora::deep_link_actor
