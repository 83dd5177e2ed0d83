#pragma once
// What other actors hold of the source preview actor: its bounded request channel (100 places).
// The command actor's registrations never wait for room. The actor is in
// `source_preview_actor.hpp`; see README.md beside this file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "process/main/runtime/actors/actor.hpp"
#include "process/main/runtime/actors/handle_support.hpp"
#include "velmora/store/model/sources.hpp"

namespace velmora::source_preview_actor {

inline constexpr std::size_t kSourcePreviewRequestCapacity = 100;

// A registration is a window and the tag its page chose: two registrations are one when both
// are equal.
struct Register {
    std::string tag;
    std::uint32_t window_id = 0;
    std::vector<store::SourceSpec> sources;
};
struct Unregister {
    std::string tag;
    std::uint32_t window_id = 0;
    std::vector<std::string> sources;
};

using SourcePreviewRequest = std::variant<Register, Unregister>;

class SourcePreviewActorHandle {
public:
    explicit SourcePreviewActorHandle(runtime::Sender<SourcePreviewRequest> requests)
        : requests_(std::move(requests)) {}
    static SourcePreviewActorHandle closed() {
        return SourcePreviewActorHandle(actors::closed_request_sender<SourcePreviewRequest>());
    }

    // Queue without waiting: a full or closed channel fails with "Failed to register source
    // preview actor, channel is full" (or "..., channel is closed"), likewise for unregister.
    Status register_source_previews(Register request) const {
        return main_runtime::try_post(requests_, SourcePreviewRequest(std::move(request)),
                                      "Failed to register source preview actor");
    }
    Status unregister_source_previews(Unregister request) const {
        return main_runtime::try_post(requests_, SourcePreviewRequest(std::move(request)),
                                      "Failed to unregister source preview actor");
    }

    const runtime::Sender<SourcePreviewRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<SourcePreviewRequest> requests_;
};

}  // namespace velmora::source_preview_actor
