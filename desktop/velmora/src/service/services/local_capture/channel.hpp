#pragma once

// The local-capture service's way to the main process: a send that never waits and one that
// waits for room. The service process puts its IPC client behind it; tests put a queue.

#include <memory>

#include "velmora/app/model/local_capture.hpp"
#include "velmora/base/result.hpp"
#include "velmora/ipc/client.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::service::local_capture {

class LocalCaptureChannel {
public:
    virtual ~LocalCaptureChannel() = default;
    // True when queued, false when the channel is full (the message is dropped); an error when
    // it is closed or the message cannot be written.
    virtual Result<bool> try_send(const app::LocalCaptureServiceMessage& message) = 0;
    // Waits for room.
    virtual runtime::Task<Status> send(app::LocalCaptureServiceMessage message) = 0;
    // Sends from a task of its own, waiting for room; the caller goes on at once.
    virtual void send_later(app::LocalCaptureServiceMessage message) = 0;
};

// Over the service process's IPC client (which must outlive the channel).
std::unique_ptr<LocalCaptureChannel> ipc_local_capture_channel(const ipc::IpcClientSender& sender);

}  // namespace velmora::service::local_capture
