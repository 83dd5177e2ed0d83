#pragma once
// The constructors of five application actors that live beside the command actor (activity,
// permission, settings, source preview, update), and the small operations their loops share
// (the store-update filters come from `store_update_filters.hpp`).
// The loops themselves come with those actors; each constructor takes its loop as an argument,
// calls it once and drops it, so a loop function must not be a coroutine that keeps using its
// own captures (wrap a free coroutine function instead).

#include <functional>
#include <memory>
#include <string_view>

#include "process/main/runtime/actors/command/context.hpp"
#include "process/main/runtime/actors/command/store_update_filters.hpp"
#include "process/main/runtime/actors/task/handle.hpp"
#include "velmora/store_core/update.hpp"

namespace velmora::command_actor {

// Semantic-version precedence (build metadata compared last): true only when `remote` ranks
// strictly above `current`. A text that is no version fails, `current` checked first.
Result<bool> is_remote_version_newer(std::string_view current, std::string_view remote);

using ActivityLoop =
    std::function<runtime::Task<void>(std::shared_ptr<store::StoreManager>, CommandSender)>;
Status create_activity_actor(runtime::Executor executor,
                             std::shared_ptr<store::StoreManager> store_manager,
                             CommandSender commands, ActivityLoop loop);

using SettingsLoop = std::function<runtime::Task<void>(std::shared_ptr<store::StoreManager>,
                                                       CommandSender, task_actor::TaskActorHandle)>;
Status create_settings_actor(runtime::Executor executor,
                             std::shared_ptr<store::StoreManager> store_manager,
                             CommandSender commands, task_actor::TaskActorHandle tasks,
                             SettingsLoop loop);

using PermissionLoop =
    std::function<runtime::Task<void>(task_actor::TaskActorHandle, CommandSender,
                                      runtime::Receiver<permission_actor::PermissionActorRequest>)>;
permission_actor::PermissionActorHandle create_permission_actor(runtime::Executor executor,
                                                                task_actor::TaskActorHandle tasks,
                                                                CommandSender commands,
                                                                PermissionLoop loop);

// The loop gets a sender of its own channel, so the channel outlives every outside handle.
using SourcePreviewLoop = std::function<runtime::Task<void>(
    runtime::Sender<source_preview_actor::SourcePreviewRequest>,
    runtime::Receiver<source_preview_actor::SourcePreviewRequest>)>;
// The command sender is taken and dropped: the actor sends no commands.
source_preview_actor::SourcePreviewActorHandle create_source_preview_actor(
    runtime::Executor executor, CommandSender commands, SourcePreviewLoop loop);

inline constexpr auto kInitialUpdateCheckDelay = std::chrono::seconds(4);
using UpdateLoop = std::function<runtime::Task<void>(
    CommandSender, runtime::Sender<update_actor::UpdateActorRequest>,
    runtime::Receiver<update_actor::UpdateActorRequest>)>;
// Also asks for the first automatic check 4 s after creation (on `clock`).
update_actor::UpdateActorHandle create_update_actor(
    runtime::Executor executor, CommandSender commands, UpdateLoop loop,
    runtime::Clock& clock = runtime::steady_clock());
runtime::Task<void> schedule_initial_update_check(update_actor::UpdateActorHandle update,
                                                  bool user_requested, runtime::Clock& clock);

}  // namespace velmora::command_actor
