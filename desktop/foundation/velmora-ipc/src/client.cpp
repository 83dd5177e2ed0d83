#include "velmora/ipc/client.hpp"
#include "velmora/base/sign_in_token.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>

#include "batch.hpp"
#include "log.hpp"
#include "velmora/ipc/frame.hpp"
#include "velmora/ipc/io.hpp"
#include "velmora/ipc/socket.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"

namespace velmora::ipc {

namespace detail {
// What the writing task has done, for senders that must know their envelopes left.
struct WriterProgress {
    std::atomic<std::uint64_t> queued{0};
    std::atomic<std::uint64_t> written{0};
    std::atomic<bool> ended{false};
};
}  // namespace detail

namespace {

using runtime::CancellationToken;

// Ends a pending read once the client is told to terminate: shutting the receiving side down
// makes the read return at once. The watcher works on a descriptor of its own, so it can never
// touch a descriptor number that has been reused.
runtime::Task<void> stop_reading_on_termination(int fd, CancellationToken termination,
                                                runtime::OneshotReceiver<bool> reader_done) {
    auto first = co_await runtime::select(termination.on_cancelled(), reader_done.on_recv());
    if (first.index() == 0) ::shutdown(fd, SHUT_RD);
    ::close(fd);
}

runtime::Task<void> run_ipc_client_reader(Socket socket, runtime::Sender<IpcMainFrame> incoming,
                                          CancellationToken termination) {
    auto [done_tx, done_rx] = runtime::oneshot<bool>();
    const int watch_fd = ::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (watch_fd >= 0) {
        runtime::spawn(stop_reading_on_termination(watch_fd, termination, std::move(done_rx)));
    }
    FrameReader reader(FrameSide::Client);
    for (;;) {
        auto body = co_await reader.next(socket);
        if (termination.is_cancelled()) {
            log::trace(log::kClient, "IPC client terminated");
            break;
        }
        if (!body.ok()) {
            log::error(log::kClient, "Failed to read IPC message: " +
                                         mask_sign_in_token(body.error().chain_text()));
            break;
        }
        auto frame = parse_ipc_main_frame(std::move(*body));
        if (!frame.ok()) {
            log::error(log::kClient, "Failed to read IPC message: " +
                                         mask_sign_in_token(frame.error().chain_text()));
            break;
        }
        Status sent = co_await incoming.send(std::move(*frame));
        if (!sent.ok()) {
            log::error(log::kClient, "Unable to send IPC message: " + sent.error().message());
            break;
        }
    }
    (void)done_tx.send(true);
}

runtime::Task<void> run_grace_timer(std::chrono::steady_clock::duration grace,
                                    CancellationToken stop) {
    co_await sleep_for(grace);
    stop.cancel();
}

runtime::Task<void> run_ipc_client_writer(Socket socket,
                                          runtime::Receiver<IpcServiceFrame> outgoing,
                                          CancellationToken termination, GracePeriod grace,
                                          std::shared_ptr<detail::WriterProgress> progress) {
    CancellationToken stop;
    bool termination_handled = false;
    FrameBuffer buffer;
    std::vector<IpcServiceFrame> batch;
    for (;;) {
        std::optional<std::optional<IpcServiceFrame>> received;
        if (!termination_handled) {
            auto next = co_await runtime::select(outgoing.on_recv(), termination.on_cancelled(),
                                                 stop.on_cancelled());
            if (next.index() == 0) {
                received = std::get<0>(std::move(next));
            } else if (next.index() == 1) {
                termination_handled = true;
                if (!grace) {
                    log::trace(log::kClient, "Force terminating service IPC channel immediately");
                    stop.cancel();
                } else {
                    log::trace(log::kClient, "Gracefully terminating service IPC channel");
                    runtime::spawn(run_grace_timer(*grace, stop));
                }
                continue;
            }
        } else {
            auto next = co_await runtime::select(outgoing.on_recv(), stop.on_cancelled());
            if (next.index() == 0) received = std::get<0>(std::move(next));
        }
        if (!received) {
            log::trace(log::kClient, "IPC client terminated");
            break;
        }
        if (!*received) {
            log::debug(log::kClient, "Service IPC channel closed");
            break;
        }
        batch.push_back(std::move(**received));
        detail::gather_batch(batch, outgoing, buffer);
        const std::size_t count = batch.size();
        Status written = co_await write_frames(socket, buffer);
        batch.clear();
        if (!written.ok()) {
            log::error(log::kClient, "Failed to send IPC message: " + written.error().chain_text());
            break;
        }
        progress->written.fetch_add(count, std::memory_order_release);
    }
    progress->ended.store(true, std::memory_order_release);
}

runtime::Task<Result<SplitSocket>> connect_halves(IpcPort port) {
    auto path = to_local_socket_name(port.name);
    if (!path.ok()) co_return std::move(path).error();
    auto socket = co_await connect_socket(*path);
    if (!socket.ok()) co_return std::move(socket).error();
    co_return split_socket(std::move(*socket));
}

}  // namespace

IpcClientSender::IpcClientSender(runtime::Sender<IpcServiceFrame> outgoing,
                                 runtime::CancellationToken termination,
                                 std::shared_ptr<detail::WriterProgress> progress)
    : outgoing_(std::move(outgoing)),
      termination_(std::move(termination)),
      progress_(std::move(progress)) {}

IpcClientSender& IpcClientSender::operator=(IpcClientSender&& other) noexcept {
    if (this != &other) {
        release();
        outgoing_ = std::move(other.outgoing_);
        termination_ = std::move(other.termination_);
        progress_ = std::move(other.progress_);
    }
    return *this;
}

IpcClientSender::~IpcClientSender() {
    release();
}

void IpcClientSender::release() {
    if (!outgoing_) return;  // moved from
    termination_.cancel();
    outgoing_.reset();
}

runtime::Task<Status> IpcClientSender::wait_written(
    std::chrono::steady_clock::duration timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::uint64_t target = progress_->queued.load(std::memory_order_acquire);
    for (;;) {
        if (progress_->written.load(std::memory_order_acquire) >= target) co_return ok();
        if (progress_->ended.load(std::memory_order_acquire)) {
            co_return Err("IPC connection ended before every message was written");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            co_return Err("Timed out writing IPC messages");
        }
        co_await sleep_for(std::chrono::milliseconds(10));
    }
}

runtime::Task<Result<IpcClient>> connect_ipc_client(IpcPort port, GracePeriod grace) {
    auto halves = co_await connect_halves(std::move(port));
    if (!halves.ok()) co_return std::move(halves).error();
    auto incoming = runtime::channel<IpcMainFrame>(kClientCapacity);
    auto outgoing = runtime::channel<IpcServiceFrame>(kClientCapacity);
    CancellationToken termination;
    auto progress = std::make_shared<detail::WriterProgress>();
    runtime::spawn(
        run_ipc_client_reader(std::move(halves->reader), std::move(incoming.sender), termination));
    runtime::spawn(run_ipc_client_writer(std::move(halves->writer), std::move(outgoing.receiver),
                                         termination, grace, progress));
    co_return IpcClient{IpcClientSender(std::move(outgoing.sender), termination, progress),
                        std::move(incoming.receiver)};
}

runtime::Task<Result<IpcClientSender>> connect_external_ipc_client(IpcPort port,
                                                                   GracePeriod grace) {
    auto halves = co_await connect_halves(std::move(port));
    if (!halves.ok()) co_return std::move(halves).error();
    // Nothing the main process might write is read: the reading half goes at once.
    halves->reader.close();
    auto outgoing = runtime::channel<IpcServiceFrame>(kClientCapacity);
    CancellationToken termination;
    auto progress = std::make_shared<detail::WriterProgress>();
    runtime::spawn(run_ipc_client_writer(std::move(halves->writer), std::move(outgoing.receiver),
                                         termination, grace, progress));
    co_return IpcClientSender(std::move(outgoing.sender), termination, progress);
}

runtime::Task<Status> send_ipc_client_message(const IpcClientSender& sender,
                                              IpcServiceFrame frame) {
    Status sent = co_await sender.outgoing_.send(std::move(frame));
    if (sent.ok()) sender.progress_->queued.fetch_add(1, std::memory_order_release);
    co_return sent;
}

Result<bool> try_send_service_message(const runtime::Sender<IpcServiceFrame>& outgoing,
                                      IpcServiceFrame frame) {
    switch (outgoing.try_send(std::move(frame))) {
        case runtime::TrySend::Sent:
            return true;
        case runtime::TrySend::Full:
            return false;
        case runtime::TrySend::Closed:
            break;
    }
    return Err("Service IPC channel closed");
}

}  // namespace velmora::ipc
