#pragma once
// What other actors hold of the import actor. It has no task of its own: the handle bundles what
// its operations need (the task actor, the command channel, the sender of notification commands
// and the project actor), and `start_media_import` runs on the caller's task.

#include "process/main/runtime/actors/project/handle.hpp"
#include "process/main/runtime/actors/task/handle.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/store/model/commands.hpp"

namespace velmora::import_actor {

struct ImportActorHandle {
    task_actor::TaskActorHandle tasks;
    runtime::Sender<store::GenericCommand> commands;
    // Where the import's notification commands go.
    runtime::Sender<store::GenericCommand> notification_commands;
    project_actor::ProjectActorHandle projects;
};

}  // namespace velmora::import_actor
