#pragma once
// The permission actor: keeps the store's `Permissions` record in line with what this desktop
// lets the program capture. It checks at start, every 10 seconds and on every refresh, and
// sends `app.permissions.update` only when a check differs from the one before. The first
// failed check ends it ("Failed to initialize permission actor: …").

#include <chrono>
#include <functional>
#include <string_view>

#include "process/main/runtime/actors/permission/handle.hpp"
#include "process/main/runtime/actors/task/handle.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/store/model/commands.hpp"

namespace velmora::permission_actor {

inline constexpr std::string_view kLogTarget =
    "velmora::process::main::runtime::actors::permission";
inline constexpr auto kPermissionCheckPeriod = std::chrono::seconds(10);

// One `check_permissions` run; the task actor's in the program, a script in tests.
using CheckPermissions = std::function<runtime::Task<Result<task::CheckPermissionsTaskResult>>()>;
// One `request_permissions` run for a permission.
using RequestPermissions = std::function<runtime::Task<Status>(task::RequestPermissionsTaskArgs)>;
// Asks the source detect actor to look at the devices again once permissions have changed.
using RequestHardRefresh = std::function<runtime::Task<Status>()>;

struct PermissionActorOptions {
    CheckPermissions check;
    RequestPermissions request;
    // None until the source detect actor exists.
    RequestHardRefresh request_hard_refresh;
    runtime::Clock* clock = &runtime::steady_clock();
};

// The two task kinds run through the task actor (priority Critical).
CheckPermissions check_permissions_through(task_actor::TaskActorHandle tasks);
RequestPermissions request_permissions_through(task_actor::TaskActorHandle tasks);

// The store's record of a check: `loaded` true and the four flags.
store::Permissions permissions_of(const task::CheckPermissionsTaskResult& result);

// The loop: a check, then one per tick and per refresh, never two at once; a permission request
// runs in a task of its own and is answered when it ends. Returns the first failed check's
// error, and success once every handle is gone.
runtime::Task<Status> run_permission_actor(runtime::Receiver<PermissionActorRequest> requests,
                                           runtime::Sender<store::GenericCommand> commands,
                                           PermissionActorOptions options);

// The actor's task: `run_permission_actor`, its error logged.
runtime::Task<void> permission_actor_task(runtime::Sender<store::GenericCommand> commands,
                                          runtime::Receiver<PermissionActorRequest> requests,
                                          PermissionActorOptions options);

// The program's loop: checks and requests through the task actor.
runtime::Task<void> run_permission_actor_over_tasks(
    task_actor::TaskActorHandle tasks, runtime::Sender<store::GenericCommand> commands,
    runtime::Receiver<PermissionActorRequest> requests,
    RequestHardRefresh request_hard_refresh = {});

}  // namespace velmora::permission_actor
