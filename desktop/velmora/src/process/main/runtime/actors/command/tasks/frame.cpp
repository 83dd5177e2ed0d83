// The frame of every per-command task.

#include "process/main/runtime/actors/command/tasks/tasks.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::command_actor {

Task<void> run_command_task_frame(Task<Status> handler, std::shared_ptr<CommandHooks> hooks) {
    Status done = co_await std::move(handler);
    if (!done.ok()) {
        log::error(kLogTarget, "Failed to dispatch command: {}", done.error().message());
        if (hooks && hooks->on_task_failed) hooks->on_task_failed(done.error());
    }
    if (hooks) hooks->running_tasks.fetch_sub(1);
}

void spawn_command_task(const CommandHandlerContext& context, Task<Status> handler) {
    if (context.hooks) context.hooks->running_tasks.fetch_add(1);
    // Nobody waits for the task and nothing can cancel it from outside.
    (void)runtime::spawn(context.executor,
                         run_command_task_frame(std::move(handler), context.hooks));
}

}  // namespace velmora::command_actor
