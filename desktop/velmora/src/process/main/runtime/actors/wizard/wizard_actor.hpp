#pragma once
// The wizard actor: once at start-up, waits (at most 5 s) until the store's activity and
// permissions are loaded and asks for the wizard dialog when a step is neither done nor skipped.

#include <chrono>
#include <memory>
#include <string_view>

#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/store/model/app.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store_core/manager.hpp"

namespace velmora::wizard_actor {

inline constexpr std::string_view kLogTarget = "velmora::process::main::runtime::actors::wizard";
inline constexpr auto kWizardLoadTimeout = std::chrono::seconds(5);

// Whether every step is done: get started clicked, and each permission granted or skipped.
bool all_wizard_steps_done(const store::Activity& activity, const store::Permissions& permissions);

// The actor's task; its failure is logged "Failed to initialize wizard actor: <error>".
runtime::Task<void> run_wizard_actor(store::StoreView view,
                                     runtime::Sender<store::GenericCommand> commands,
                                     runtime::Clock& clock);

// Starts the task, detached; never fails.
void create_wizard_actor(runtime::Executor executor,
                         std::shared_ptr<store::StoreManager> store_manager,
                         runtime::Sender<store::GenericCommand> commands,
                         runtime::Clock& clock = runtime::steady_clock());

}  // namespace velmora::wizard_actor
