#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "velmora/base/result.hpp"
#include "velmora/ipc/channel.hpp"
#include "velmora/ipc/envelope.hpp"
#include "velmora/ipc/port.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::ipc {

namespace detail {
struct ManagerState;
}  // namespace detail

// External messages a subscriber may fall behind before it loses the oldest.
inline constexpr std::size_t kExternalCapacity = 32;

using SharedExternalMessage = std::shared_ptr<const IpcExternalMessage>;
// A subscriber's end of the external messages: every message published after it subscribed,
// in order, shared; a subscriber more than 32 behind is told how many it lost.
using ExternalMessageReceiver = runtime::BroadcastReceiver<SharedExternalMessage>;

// The main process's end of all IPC: one listener on the main socket, a registry of numbered
// service channels, and the external messages of second launches. Copies share everything.
class IpcManager {
public:
    const IpcPortName& name() const noexcept { return name_; }

private:
    friend runtime::Task<Result<IpcManager>> start_ipc_manager_on(IpcPortName name);
    friend runtime::Task<Result<IpcChannel>> open_ipc_channel(IpcManager manager);
    friend runtime::Task<ExternalMessageReceiver> subscribe_external_messages(IpcManager manager);
    friend Status bind_ipc_channel_pid(const IpcManager& manager, std::uint32_t id, int pid);
    friend void release_ipc_channel(const IpcManager& manager, std::uint32_t id);

    IpcManager(IpcPortName name, std::shared_ptr<detail::ManagerState> state)
        : name_(std::move(name)), state_(std::move(state)) {}

    IpcPortName name_;
    std::shared_ptr<detail::ManagerState> state_;
};

// Listens on the main socket of the execution scope ("<scope>-velmora_main.sock" in the user's
// private socket directory). Must run on a task of the run time that is to serve the
// connections; the listener lives until that run time ends.
runtime::Task<Result<IpcManager>> start_ipc_manager(const std::filesystem::path& ipc_directory);
// The same on any socket name (tests, tools).
runtime::Task<Result<IpcManager>> start_ipc_manager_on(IpcPortName name);

// A fresh channel for a service about to be started. Its id is a random non-zero 32-bit value
// not in use, so that nobody can guess the channel of a service yet to connect.
runtime::Task<Result<IpcChannel>> open_ipc_channel(IpcManager manager);

// Binds a channel to the process that was started for it: only a connection whose SO_PEERCRED
// pid is `pid` may register with the id (another is closed and logged as a connection error).
// A `Register` that comes before the binding waits for it. Fails when the channel is unknown.
Status bind_ipc_channel_pid(const IpcManager& manager, std::uint32_t id, int pid);

// Forgets a channel: its registry entries go, a connection still waiting for its binding is
// refused, and the owner's receiver ends once the connection's reading task lets go.
void release_ipc_channel(const IpcManager& manager, std::uint32_t id);

// External messages published from now on. Messages that arrived before the first subscriber
// are kept for it (up to the queue's capacity).
runtime::Task<ExternalMessageReceiver> subscribe_external_messages(IpcManager manager);

}  // namespace velmora::ipc
