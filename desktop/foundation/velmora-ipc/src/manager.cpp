#include "velmora/ipc/manager.hpp"
#include "velmora/base/sign_in_token.hpp"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "batch.hpp"
#include "log.hpp"
#include "velmora/ipc/frame.hpp"
#include "velmora/ipc/socket.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/runtime/watch.hpp"

namespace velmora::ipc {

namespace detail {

struct ManagerState {
    // Held only to read or change the registry, never across I/O or a wait on a queue.
    std::mutex mutex;
    std::unordered_map<std::uint32_t, runtime::Sender<IpcServiceFrame>> incoming_senders;
    std::unordered_map<std::uint32_t, runtime::Receiver<IpcMainFrame>> outgoing_receivers;
    // The pid each channel is bound to (0 until its process exists). Waiting registrations
    // watch it; the entry going away refuses them.
    std::unordered_map<std::uint32_t, runtime::WatchSender<int>> bound_pids;

    runtime::BroadcastSender<SharedExternalMessage> external_sender;
    // Subscribed from the start and handed to the first subscriber, so that a request that
    // comes before the external command actor subscribes is kept for it rather than lost.
    std::optional<ExternalMessageReceiver> first_receiver;
};

}  // namespace detail

namespace {

using detail::ManagerState;

std::string read_failure(const Error& error) {
    return "Failed to read incoming IPC message, service is probably closed. Terminating: " +
           error.chain_text();
}

// Reads one envelope; a bad frame and a bad body are read failures alike.
runtime::Task<Result<IpcServiceFrame>> read_service_frame(FrameReader& reader, Socket& socket) {
    auto body = co_await reader.next(socket);
    if (!body.ok()) co_return std::move(body).error();
    co_return parse_ipc_service_frame(std::move(*body));
}

// The reading task of a service connection.
runtime::Task<void> pump_service_frames(Socket socket, FrameReader reader,
                                        runtime::Sender<IpcServiceFrame> incoming,
                                        runtime::CancellationToken stop) {
    for (;;) {
        auto frame = co_await read_service_frame(reader, socket);
        if (!frame.ok()) {
            log::debug(log::kManager, mask_sign_in_token(read_failure(frame.error())));
            break;
        }
        Status sent = co_await incoming.send(std::move(*frame));
        if (!sent.ok()) {
            log::error(log::kManager,
                       "Failed to send IPC message from service: " + sent.error().message());
            break;
        }
    }
    stop.cancel();
}

runtime::Task<Status> serve_external_client(FrameReader& reader, Socket& socket,
                                            std::shared_ptr<ManagerState> state) {
    log::debug(log::kManager, "External client connected");
    for (;;) {
        auto frame = co_await read_service_frame(reader, socket);
        if (!frame.ok()) {
            log::debug(log::kManager, mask_sign_in_token(read_failure(frame.error())));
            break;
        }
        if (frame->kind() != IpcServiceFrame::Kind::Payload) continue;
        auto message = external_message_from_json(frame->json());
        if (!message.ok()) {
            log::error(log::kManager, "Failed to parse external message: " +
                                          mask_sign_in_token(message.error().chain_text()));
            continue;
        }
        auto published = state->external_sender.send(
            std::make_shared<const IpcExternalMessage>(std::move(*message)));
        if (!published.ok()) {
            log::error(log::kManager, "Failed to send IPC message from external client: " +
                                          std::string(runtime::kChannelClosed));
            break;
        }
    }
    co_return ok();
}

Error missing_channel(std::uint32_t id) {
    return Error("IPC channel with ID " + std::to_string(id) + " does not exist");
}

// Waits until the channel is bound to a process, then checks that the peer is that process.
runtime::Task<Status> check_channel_peer(std::uint32_t id, const Socket& socket,
                                         ManagerState& state) {
    auto peer = peer_pid(socket);
    if (!peer.ok()) co_return std::move(peer).error();
    runtime::WatchReceiver<int> bound;
    {
        std::lock_guard lock(state.mutex);
        auto it = state.bound_pids.find(id);
        if (it == state.bound_pids.end()) co_return missing_channel(id);
        bound = it->second.subscribe();
    }
    int pid = bound.borrow_and_update();
    while (pid == 0) {
        Status changed = co_await bound.changed();
        if (!changed.ok()) co_return missing_channel(id);
        pid = bound.borrow_and_update();
    }
    if (pid != *peer) {
        co_return Err("IPC channel with ID " + std::to_string(id) + " belongs to pid " +
                      std::to_string(pid) + ", refused a connection from pid " +
                      std::to_string(*peer));
    }
    co_return ok();
}

runtime::Task<Status> serve_service(std::uint32_t id, SplitSocket halves, FrameReader reader,
                                    std::shared_ptr<ManagerState> state) {
    log::debug(log::kManager, "Service connected with IPC channel ID " + std::to_string(id));
    Status peer = co_await check_channel_peer(id, halves.reader, *state);
    if (!peer.ok()) co_return peer;
    runtime::Receiver<IpcMainFrame> outgoing;
    {
        std::lock_guard lock(state->mutex);
        auto it = state->outgoing_receivers.find(id);
        if (it == state->outgoing_receivers.end()) co_return missing_channel(id);
        outgoing = std::move(it->second);
        state->outgoing_receivers.erase(it);
    }
    runtime::Sender<IpcServiceFrame> incoming;
    {
        std::lock_guard lock(state->mutex);
        auto it = state->incoming_senders.find(id);
        if (it == state->incoming_senders.end()) {
            co_return Err("unable to obtain incoming IPC channel with ID " + std::to_string(id));
        }
        incoming = it->second;
    }

    runtime::CancellationToken stop;
    runtime::spawn(pump_service_frames(std::move(halves.reader), std::move(reader),
                                       std::move(incoming), stop));

    FrameBuffer buffer;
    std::vector<IpcMainFrame> batch;
    for (;;) {
        auto next = co_await runtime::select(stop.on_cancelled(), outgoing.on_recv());
        if (next.index() == 0) {
            log::info(log::kManager, "IPC connection closed for channel " + std::to_string(id));
            break;
        }
        auto frame = std::get<1>(std::move(next));
        if (!frame) break;  // every owner's sending end is gone
        batch.push_back(std::move(*frame));
        detail::gather_batch(batch, outgoing, buffer);
        Status written = co_await write_frames(halves.writer, buffer);
        batch.clear();
        if (!written.ok()) {
            co_return Err("Failed to send IPC message to service: " + written.error().chain_text());
        }
    }
    co_return ok();
}

runtime::Task<Status> handle_ipc_connection(Socket socket, std::shared_ptr<ManagerState> state) {
    auto split = split_socket(std::move(socket));
    if (!split.ok()) co_return std::move(split).error();
    SplitSocket halves = std::move(*split);
    FrameReader reader(FrameSide::Main);
    auto first = co_await read_service_frame(reader, halves.reader);
    if (!first.ok()) co_return std::move(first).error();
    if (first->kind() != IpcServiceFrame::Kind::Register) {
        co_return Err("Expected a connect message, got " +
                      std::string(ipc_service_frame_name(*first)));
    }
    if (first->channel_id() == 0) {
        co_return co_await serve_external_client(reader, halves.reader, std::move(state));
    }
    co_return co_await serve_service(first->channel_id(), std::move(halves), std::move(reader),
                                     std::move(state));
}

runtime::Task<void> serve_connection(Socket socket, std::shared_ptr<ManagerState> state) {
    Status served = co_await handle_ipc_connection(std::move(socket), std::move(state));
    if (!served.ok()) {
        log::error(log::kManager, "There was an error with an IPC connection: " +
                                      mask_sign_in_token(served.error().chain_text()));
    }
}

runtime::Task<void> run_ipc_listener(Listener listener, std::shared_ptr<ManagerState> state) {
    for (;;) {
        auto connection = co_await listener.accept();
        if (!connection.ok()) {
            log::error(log::kManager, "There was an error with an incoming IPC connection: " +
                                          connection.error().chain_text());
            continue;
        }
        runtime::spawn(serve_connection(std::move(*connection), state));
    }
}

}  // namespace

runtime::Task<Result<IpcManager>> start_ipc_manager(const std::filesystem::path& ipc_directory) {
    auto name = format_main_socket_name(ipc_directory);
    if (!name.ok()) co_return std::move(name).error();
    co_return co_await start_ipc_manager_on(std::move(*name));
}

runtime::Task<Result<IpcManager>> start_ipc_manager_on(IpcPortName name) {
    auto path = to_local_socket_name(name);
    if (!path.ok()) {
        co_return std::move(path).error().context("Failed to obtain the IPC server address name.");
    }
    log::info(log::kManager, "Starting IPC listener on: " + name.display());
    auto listener = Listener::bind(*path);
    if (!listener.ok()) {
        co_return std::move(listener).error().context("Failed to create the IPC listener.");
    }
    log::info(log::kManager, "Service IPC listener started on: " + name.display());

    auto state = std::make_shared<ManagerState>();
    auto external = runtime::broadcast<SharedExternalMessage>(kExternalCapacity);
    state->external_sender = std::move(external.sender);
    state->first_receiver.emplace(std::move(external.receiver));
    runtime::spawn(run_ipc_listener(std::move(*listener), state));
    co_return IpcManager(std::move(name), std::move(state));
}

namespace {

Result<std::uint32_t> random_channel_id() {
    for (;;) {
        std::uint32_t id = 0;
        const ssize_t n = ::getrandom(&id, sizeof id, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof id)) {
            return Error::from_errno("Failed to draw an IPC channel id", n < 0 ? errno : EIO);
        }
        if (id != 0) return id;
    }
}

}  // namespace

runtime::Task<Result<IpcChannel>> open_ipc_channel(IpcManager manager) {
    auto& state = *manager.state_;
    auto to_service = runtime::channel<IpcMainFrame>(kChannelCapacity);
    auto from_service = runtime::channel<IpcServiceFrame>(kChannelCapacity);
    std::uint32_t id = 0;
    for (;;) {
        auto drawn = random_channel_id();
        if (!drawn.ok()) co_return std::move(drawn).error();
        id = *drawn;
        std::lock_guard lock(state.mutex);
        if (state.incoming_senders.count(id) || state.outgoing_receivers.count(id) ||
            state.bound_pids.count(id)) {
            continue;  // in use: draw again
        }
        state.incoming_senders.emplace(id, std::move(from_service.sender));
        state.outgoing_receivers.emplace(id, std::move(to_service.receiver));
        state.bound_pids.emplace(id, runtime::watch<int>(0).sender);
        break;
    }
    co_return IpcChannel{std::move(to_service.sender), id, std::move(from_service.receiver)};
}

Status bind_ipc_channel_pid(const IpcManager& manager, std::uint32_t id, int pid) {
    auto& state = *manager.state_;
    std::lock_guard lock(state.mutex);
    auto it = state.bound_pids.find(id);
    if (it == state.bound_pids.end()) return missing_channel(id);
    (void)it->second.send_replace(pid);
    return ok();
}

void release_ipc_channel(const IpcManager& manager, std::uint32_t id) {
    auto& state = *manager.state_;
    runtime::Sender<IpcServiceFrame> incoming;
    runtime::Receiver<IpcMainFrame> outgoing;
    runtime::WatchSender<int> bound;
    {
        std::lock_guard lock(state.mutex);
        if (auto it = state.incoming_senders.find(id); it != state.incoming_senders.end()) {
            incoming = std::move(it->second);
            state.incoming_senders.erase(it);
        }
        if (auto it = state.outgoing_receivers.find(id); it != state.outgoing_receivers.end()) {
            outgoing = std::move(it->second);
            state.outgoing_receivers.erase(it);
        }
        if (auto it = state.bound_pids.find(id); it != state.bound_pids.end()) {
            bound = std::move(it->second);
            state.bound_pids.erase(it);
        }
    }
    // The ends are released here, outside the lock.
}

runtime::Task<ExternalMessageReceiver> subscribe_external_messages(IpcManager manager) {
    auto& state = *manager.state_;
    std::lock_guard lock(state.mutex);
    if (state.first_receiver) {
        ExternalMessageReceiver first = std::move(*state.first_receiver);
        state.first_receiver.reset();
        co_return first;
    }
    co_return state.external_sender.subscribe();
}

}  // namespace velmora::ipc
