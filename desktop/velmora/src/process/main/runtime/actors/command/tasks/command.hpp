#pragma once
// Building and sending the follow-up commands of the per-command tasks.

#include <optional>
#include <string>

#include "process/main/runtime/actors/command/context.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::command_actor {

// A command with no transaction, interaction or source window unless given.
inline store::GenericCommand make_command(store::CommandKind kind,
                                          std::optional<store::Scope> scope = std::nullopt,
                                          std::optional<std::uint32_t> interaction = std::nullopt) {
    return store::GenericCommand{std::move(kind), std::move(scope), std::nullopt,
                                 std::move(interaction), std::nullopt};
}
inline store::Scope project_scope(std::string project_id) {
    return store::Scope::make_project({std::move(project_id)});
}
// Waits for room on the command channel; "channel closed" once the actor is gone.
inline runtime::Task<Status> send_command(CommandSender commands, store::GenericCommand command) {
    auto sending = commands.send(std::move(command));
    co_return co_await std::move(sending);
}

}  // namespace velmora::command_actor
