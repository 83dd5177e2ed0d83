#pragma once
// What other actors hold of the permission actor: its bounded request channel (8 places).

#include <cstddef>
#include <variant>

#include "process/main/runtime/actors/handle_support.hpp"
#include "velmora/task/payloads.hpp"

namespace velmora::permission_actor {

inline constexpr std::size_t kPermissionRequestCapacity = 8;

// Check the capture permissions again.
struct RefreshPermissions {};
// Run the `request_permissions` task for one permission; answered when the task has ended.
struct RequestPermission {
    task::RequestPermissionsTaskArgs permission;
    runtime::OneshotSender<Status> reply;
};

using PermissionActorRequest = std::variant<RefreshPermissions, RequestPermission>;

class PermissionActorHandle {
public:
    explicit PermissionActorHandle(runtime::Sender<PermissionActorRequest> requests)
        : requests_(std::move(requests)) {}
    static PermissionActorHandle closed() {
        return PermissionActorHandle(actors::closed_request_sender<PermissionActorRequest>());
    }

    runtime::Task<Status> request_permissions_refresh() const {
        return actors::queue_request(requests_, PermissionActorRequest(RefreshPermissions{}));
    }
    runtime::Task<Status> run_request_permissions_task(
        task::RequestPermissionsTaskArgs permission) const {
        return actors::ask_actor<void>(
            requests_, [permission](runtime::OneshotSender<Status> reply) {
                return PermissionActorRequest(RequestPermission{permission, std::move(reply)});
            });
    }

    const runtime::Sender<PermissionActorRequest>& request_sender() const { return requests_; }

private:
    runtime::Sender<PermissionActorRequest> requests_;
};

}  // namespace velmora::permission_actor
