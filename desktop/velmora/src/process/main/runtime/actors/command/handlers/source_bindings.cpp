// Automatic source bindings: the binding heuristic runs over the store while the read lock is
// held, and each project with new bindings gets one batch-update command once it is released.

#include "process/main/runtime/actors/command/handlers/handlers.hpp"
#include "process/main/runtime/actors/command/tasks/command.hpp"
#include "process/main/runtime/heuristics/source_binding.hpp"

namespace velmora::command_actor {

Task<Status> handle_sources_refresh_auto_bindings_request(store::StoreView store,
                                                          CommandSender commands) {
    auto computing = store::read_store(
        store, [](const store::Store& s) { return main_runtime::compute_source_bindings(s.root); });
    main_runtime::SourceBindings bindings = co_await std::move(computing);
    for (auto& [project_id, slots] : bindings) {
        if (slots.empty()) continue;
        store::CommandKind::ProjectSourceBindingBatchUpdate update;
        for (auto& [project_source, source] : slots)
            update.bindings.push_back(store::SourceBindingUpdate{project_source, source});
        auto sending = send_command(
            commands, make_command(store::CommandKind::make_project_source_binding_batch_update(
                                       std::move(update)),
                                   project_scope(project_id)));
        // A send that fails means the command actor is gone: the other projects' commands
        // would go nowhere either.
        Status sent = co_await std::move(sending);
        if (!sent.ok()) co_return sent;
    }
    co_return Status{};
}

}  // namespace velmora::command_actor
