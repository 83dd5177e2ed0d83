#pragma once
// The body's second step: the main window, the commands the command line asks for, and the
// start-up tasks.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/main/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::main_runtime {

class RuntimeActors;

inline constexpr auto kFirstTakePreviewTimeout = std::chrono::seconds(3);

// A start-up command with the error that ends the body when the command channel is closed.
struct StartupCommand {
    store::GenericCommand command;
    std::string_view failure;
};

// In order: `request.project.open` (with the project path), `request.deep_link.open`,
// `request.project.active_tool.update` for "script", "record" or "edit" (exact case; another
// text is logged as "Unknown tool: " and sends nothing). The recorder flag sends nothing.
std::vector<StartupCommand> startup_commands(const MainRuntimeOptions& options);

// Asks row 4 for the main window and waits for it ("unable to create main window"), queues the
// start-up commands, and starts the first-take preview when asked for.
runtime::Task<Status> send_startup_requests(RuntimeActors& actors,
                                            const MainRuntimeOptions& options);

// The take the first-take preview opens: the first take of the first scene with a take of the
// project on the active screen.
struct FirstTake {
    std::string project_id;
    std::string scene_id;
    std::string take_id;
};
std::optional<FirstTake> find_first_take(const store::Root& root);

// `project.take_preview_dialog.open` for the take, in the project's scope.
store::GenericCommand take_preview_command(const FirstTake& take);

// Waits up to 3 s (retrying every 100 ms) for a project with a take on the active screen, then
// queues its preview. A time-out is logged as "Unable to preview first take: " with the error;
// a closed command channel as "unable to send command". Nothing else of the runtime waits for it.
runtime::Task<void> run_first_take_preview(store::StoreView view, CommandSender commands,
                                           runtime::Clock& clock);

}  // namespace velmora::main_runtime
