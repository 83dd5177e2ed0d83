#pragma once
// What other actors hold of the window actor: its bounded request channel.

#include <cstddef>
#include <optional>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"

namespace velmora::window_actor {

inline constexpr std::size_t kWindowRequestCapacity = 32;

struct OpenDevtools {};
struct CloseTeleprompterWindow {};
struct SetTeleprompterTransparency {
    std::optional<double> transparency;
};

using WindowActorRequest =
    std::variant<OpenDevtools, CloseTeleprompterWindow, SetTeleprompterTransparency>;

class WindowActorHandle {
public:
    explicit WindowActorHandle(runtime::Sender<WindowActorRequest> requests)
        : requests_(std::move(requests)) {}
    // The handle of a window actor that does not run: every request fails with "channel closed".
    static WindowActorHandle closed() {
        return WindowActorHandle(actors::closed_request_sender<WindowActorRequest>());
    }

    runtime::Task<Status> open_devtools() const {
        return actors::queue_request(requests_, WindowActorRequest(OpenDevtools{}));
    }
    runtime::Task<Status> close_teleprompter_window() const {
        return actors::queue_request(requests_, WindowActorRequest(CloseTeleprompterWindow{}));
    }
    runtime::Task<Status> set_teleprompter_transparency(std::optional<double> transparency) const {
        return actors::queue_request(requests_,
                                     WindowActorRequest(SetTeleprompterTransparency{transparency}));
    }

    const runtime::Sender<WindowActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<WindowActorRequest> requests_;
};

}  // namespace velmora::window_actor
