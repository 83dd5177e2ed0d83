// The active tool request: waits until a project is on screen and selects the tool there.

#include <chrono>

#include "process/main/runtime/actors/command/tasks/command.hpp"
#include "process/main/runtime/actors/command/tasks/tasks.hpp"
#include "util/wait.hpp"

namespace velmora::command_actor {

Task<Status> run_project_active_tool_update_request(store::StoreView store,
                                                    store::ActiveProjectTool tool,
                                                    CommandSender commands, runtime::Clock& clock) {
    auto shown_project = [store]() -> Task<Result<std::optional<std::string>>> {
        auto reading = store::read_store(store, [](const store::Store& s) {
            const store::ActiveScreen& screen = s.root.app.active_screen;
            return screen.is_project() ? std::optional<std::string>(screen.as_project().id)
                                       : std::nullopt;
        });
        co_return co_await std::move(reading);
    };
    auto waiting = util::wait_for_condition(clock, std::chrono::seconds(3), shown_project);
    Result<std::string> project_id = co_await std::move(waiting);
    if (!project_id.ok()) co_return Err(std::move(project_id).error());
    auto sending =
        send_command(std::move(commands),
                     make_command(store::CommandKind::make_select_active_project_tool({tool}),
                                  project_scope(std::move(*project_id))));
    co_return co_await std::move(sending);
}

}  // namespace velmora::command_actor
