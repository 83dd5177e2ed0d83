#include "velmora/ipc/channel.hpp"

namespace velmora::ipc {

runtime::Task<Status> send_ipc_channel_message(const runtime::Sender<IpcMainFrame>& sender,
                                               IpcMainFrame frame) {
    Status sent = co_await sender.send(std::move(frame));
    if (!sent.ok()) co_return Err("Failed to send IPC message: " + sent.error().message());
    co_return ok();
}

}  // namespace velmora::ipc
