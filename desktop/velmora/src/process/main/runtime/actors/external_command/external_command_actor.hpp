#pragma once
// The external command actor: every request of a second launch (open a project, open a deep
// link) becomes its command for the command actor, then the main window comes to the front.
// It has no handle: its only input is the IPC manager's external-message broadcast.

#include <functional>
#include <string_view>

#include "velmora/base/result.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/model/commands.hpp"

namespace velmora::external_command_actor {

inline constexpr std::string_view kExternalCommandTarget =
    "velmora::process::main::runtime::actors::external_command";

// Queues the window actor's request to bring the main window to the front; fails with "channel
// closed" once that actor has ended. Tests put their own in its place.
using ActivateMainWindow = std::function<runtime::Task<Status>()>;

// The command of one external message: `request.project.open` (not created when missing, no
// template) or `request.deep_link.open`, with the text exactly as received.
store::GenericCommand external_message_command(const ipc::IpcExternalMessage& message);

// Until the broadcast closes. Messages published before `messages` subscribed are not seen.
runtime::Task<void> run_external_command_actor(ipc::ExternalMessageReceiver messages,
                                               runtime::Sender<store::GenericCommand> commands,
                                               ActivateMainWindow activate_main_window);

// Subscribes (on the IPC manager's lock) and starts the actor detached on `executor`.
void create_external_command_actor(runtime::Executor executor, ipc::IpcManager manager,
                                   runtime::Sender<store::GenericCommand> commands,
                                   ActivateMainWindow activate_main_window);

}  // namespace velmora::external_command_actor
