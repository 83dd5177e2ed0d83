#pragma once
// The settings actor: loads `settings.db` into the store once (`settings.update`), then writes
// the store's `Settings` node back after every store update that holds a settings patch, and
// after every lag of its subscription. It has no request channel.

#include <filesystem>
#include <memory>
#include <string_view>

#include "process/main/runtime/actors/task/handle.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store_core/manager.hpp"
#include "velmora/store_core/update.hpp"

namespace velmora::settings_actor {

inline constexpr std::string_view kLogTarget = "velmora::process::main::runtime::actors::settings";

// The start-up and the loop on the settings database at `database_path`. Start-up failures
// are returned (nothing reaches the store); the loop ends normally when the store's broadcast
// closes. The actor keeps no reference to the manager beyond its view and its subscription.
runtime::Task<Status> run_settings_actor_at(std::filesystem::path database_path,
                                            std::shared_ptr<store::StoreManager> store_manager,
                                            runtime::Sender<store::GenericCommand> commands);

// The actor's task on the per-user `settings.db`: a start-up failure is logged "Failed to
// initialize settings actor: <message>". The task handle is not used.
runtime::Task<void> run_settings_actor(std::shared_ptr<store::StoreManager> store_manager,
                                       runtime::Sender<store::GenericCommand> commands,
                                       task_actor::TaskActorHandle tasks);

}  // namespace velmora::settings_actor
