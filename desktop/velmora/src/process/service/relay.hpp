#pragma once

#include "service/types.hpp"
#include "velmora/ipc/envelope.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::process::service_role {

inline constexpr std::string_view kServiceTarget = "velmora::process::service";
// Main messages between the relay and the handler.
inline constexpr std::size_t kHandlerQueueCapacity = 32;

// The one path from the main process to a service's handler: each `Payload` becomes a main
// message on the handler's queue (a bad one is logged and skipped), `Exit` cancels the handler's
// token. Ends on `Exit`, at the end of the connection, or when the handler is gone; the handler's
// queue closes with it.
template <typename M>
runtime::Task<void> forward_incoming_messages(runtime::Receiver<ipc::IpcMainFrame> incoming,
                                              runtime::Sender<M> handler,
                                              runtime::CancellationToken termination) {
    for (;;) {
        auto frame = co_await incoming.recv();
        if (!frame) {
            log::error(kServiceTarget, "Incoming IPC channel closed");
            break;
        }
        if (frame->kind() == ipc::IpcMainFrame::Kind::Args) {
            log::warn(kServiceTarget, "Unexpected message: {}", ipc::ipc_main_frame_name(*frame));
            continue;
        }
        if (frame->kind() == ipc::IpcMainFrame::Kind::Exit) {
            log::debug(kServiceTarget,
                       "Received exit message, sending termination signal to handler...");
            termination.cancel();
            break;
        }
        auto message = service::from_json_text<M>(frame->json());
        if (!message.ok()) {
            log::error(kServiceTarget, "Failed to deserialize incoming message: {}",
                       message.error().message());
            continue;
        }
        Status sent = co_await handler.send(std::move(*message));
        if (!sent.ok()) {
            log::error(kServiceTarget, "Failed to forward incoming message: {}",
                       sent.error().message());
            break;
        }
    }
}

}  // namespace velmora::process::service_role
