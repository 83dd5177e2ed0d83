#pragma once
// The menu actor: keeps the application menu in step with the store, shows the application
// menu and pages' context menus over a window, and turns a click into its entry's command. See
// README.md beside this file.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "process/main/runtime/actors/menu/handle.hpp"
#include "process/main/runtime/actors/window/handle.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store_core/manager.hpp"

namespace velmora::menu_actor {

inline constexpr std::string_view kLogTarget = "velmora::process::main::runtime::actors::menu";

using CommandTable = std::map<std::string, store::GenericCommand>;

// Fills `table` with the id and command of every entry (a later duplicate wins).
void collect_menu_commands(const std::vector<store::MenuItem>& items, CommandTable& table);

// The context menu as the shell gets it: every id prefixed with "context-<serial>-", so that a
// click on it can never be taken for an application-menu entry of the same id.
store::Menu with_context_ids(store::Menu menu, std::uint32_t serial);

// Subscribes to the store updates and the window events at once, starts the loop, returns the
// handle. Never fails.
MenuActorHandle create_menu_actor(runtime::Executor executor,
                                  std::shared_ptr<store::StoreManager> store,
                                  window_actor::WindowActorHandle window,
                                  runtime::Sender<store::GenericCommand> commands);

}  // namespace velmora::menu_actor
