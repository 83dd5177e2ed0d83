// The undo request: the project's newest group of commands is taken back through the store
// manager, which replays the recorded inverse patches under the store's write lock, all or
// nothing (a group that fails stays on the undo stack).

#include "process/main/runtime/actors/command/handlers/handlers.hpp"

namespace velmora::command_actor {

Task<Status> approve_undo_immediately() {
    co_return Status{};
}

Task<Status> handle_undo_request(std::string project_id,
                                 std::shared_ptr<store::StoreManager> store_manager) {
    auto approving = approve_undo_immediately();
    Status approved = co_await std::move(approving);
    if (!approved.ok()) co_return approved;
    auto undoing = store_manager->undo_project(std::move(project_id));
    co_return co_await std::move(undoing);
}

}  // namespace velmora::command_actor
