#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "velmora/base/result.hpp"
#include "velmora/ipc/envelope.hpp"
#include "velmora/ipc/port.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::ipc {

// Envelopes each queue of a client holds.
inline constexpr std::size_t kClientCapacity = 4096;

namespace detail {
struct WriterProgress;
}

// The sending part of a client (the whole of an external client). Releasing it asks the
// client's tasks to end: at once without a grace period; with one, queued envelopes are still
// written until the queue ends or the grace period has passed.
class IpcClientSender {
public:
    IpcClientSender(runtime::Sender<IpcServiceFrame> outgoing,
                    runtime::CancellationToken termination,
                    std::shared_ptr<detail::WriterProgress> progress);
    IpcClientSender(IpcClientSender&&) noexcept = default;
    IpcClientSender& operator=(IpcClientSender&&) noexcept;
    ~IpcClientSender();

    // A further sending end of the outgoing queue (for `try_send_service_message`).
    const runtime::Sender<IpcServiceFrame>& outgoing() const noexcept { return outgoing_; }

    // Waits until every envelope queued through this sender so far has been written to the
    // socket. Fails when the writing task ended first or the time is up.
    runtime::Task<Status> wait_written(std::chrono::steady_clock::duration timeout) const;

private:
    friend runtime::Task<Status> send_ipc_client_message(const IpcClientSender&, IpcServiceFrame);
    void release();

    runtime::Sender<IpcServiceFrame> outgoing_;
    runtime::CancellationToken termination_;
    std::shared_ptr<detail::WriterProgress> progress_;
};

// A service process's connection: envelopes in through `incoming`, out through `sender`.
struct IpcClient {
    IpcClientSender sender;
    runtime::Receiver<IpcMainFrame> incoming;
};

using GracePeriod = std::optional<std::chrono::steady_clock::duration>;

// Connects once to the port's socket and starts the reading and writing tasks on the calling
// task's run time. Neither registers: the caller's first envelope is `Register`.
runtime::Task<Result<IpcClient>> connect_ipc_client(IpcPort port, GracePeriod grace);
// The external form: a writing task only.
runtime::Task<Result<IpcClientSender>> connect_external_ipc_client(IpcPort port, GracePeriod grace);

// Waits for room in the outgoing queue; "channel closed" once the writing task has ended.
runtime::Task<Status> send_ipc_client_message(const IpcClientSender& sender, IpcServiceFrame frame);

// Never waits: true when queued, false when the queue is full (the envelope is dropped), the
// error "Service IPC channel closed" when the writing task has ended.
Result<bool> try_send_service_message(const runtime::Sender<IpcServiceFrame>& outgoing,
                                      IpcServiceFrame frame);

}  // namespace velmora::ipc
