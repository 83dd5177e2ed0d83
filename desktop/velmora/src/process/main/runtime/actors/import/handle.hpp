#pragma once
// What other actors hold of the import actor. It has no task of its own: the handle bundles what
// its operations need (the task actor, the command channel, the sender of notification commands
// and the project actor), and `start_media_import` runs on the caller's task.

#include <filesystem>

#include "process/main/runtime/actors/project/handle.hpp"
#include "process/main/runtime/actors/task/handle.hpp"
#include "velmora/app/model/runtime.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store/stamps.hpp"

namespace velmora::import_actor {

struct ImportActorHandle {
    task_actor::TaskActorHandle tasks;
    runtime::Sender<store::GenericCommand> commands;
    // Where the import's notification commands go.
    runtime::Sender<store::GenericCommand> notification_commands;
    project_actor::ProjectActorHandle projects;
    // New media, clip and take ids and the take's start time.
    store::Stamps* stamps = &store::system_stamps();
    // The clock of the time-left estimate.
    runtime::Clock* clock = &runtime::steady_clock();
};

// Registers the new media, prepares the import request, subscribes to its progress, shows the
// notification with its Cancel action and starts the run and the progress follower; returns once
// both are started, not when the import ends.
runtime::Task<Status> start_media_import(ImportActorHandle handle, std::filesystem::path source,
                                         app::MediaImportTarget target);

}  // namespace velmora::import_actor
