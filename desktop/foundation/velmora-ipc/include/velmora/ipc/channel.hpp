#pragma once

#include <cstddef>
#include <cstdint>

#include "velmora/base/result.hpp"
#include "velmora/ipc/envelope.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::ipc {

// Envelopes each queue of a service channel holds.
inline constexpr std::size_t kChannelCapacity = 32;

// The main side of one service channel: envelopes to the service go into `sender`, envelopes
// from it come out of `receiver`. The other ends belong to the manager, which hands them to the
// connection that registers with `id`.
struct IpcChannel {
    runtime::Sender<IpcMainFrame> sender;
    std::uint32_t id = 0;
    runtime::Receiver<IpcServiceFrame> receiver;
};

// Waits for room, then queues the envelope. Once the service's connection has ended (or the
// channel was never attached and the manager let it go) this fails with
// "Failed to send IPC message: channel closed".
runtime::Task<Status> send_ipc_channel_message(const runtime::Sender<IpcMainFrame>& sender,
                                               IpcMainFrame frame);

}  // namespace velmora::ipc
