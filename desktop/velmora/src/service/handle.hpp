#pragma once

// The main process's hold on one service process: it starts the process, hands it its
// arguments over a fresh IPC channel and from then on carries the service's typed messages both
// ways through two bounded queues and one background task, the message pump.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "service/process.hpp"
#include "service/types.hpp"
#include "velmora/base/result.hpp"
#include "velmora/ipc/channel.hpp"
#include "velmora/ipc/envelope.hpp"
#include "velmora/ipc/manager.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/runtime/sync.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/runtime/watch.hpp"

namespace velmora::service {

inline constexpr std::string_view kHandleTarget = "velmora::service::handle";
// Messages each of a handle's two queues holds.
inline constexpr std::size_t kHandleQueueCapacity = 128;
// How long a dropped handle gives its service to obey `Exit`.
inline constexpr std::chrono::seconds kDropTimeout{3};
// How often the termination routine looks at the state.
inline constexpr std::chrono::milliseconds kTerminationPoll{50};

struct ServiceState {
    enum class Kind { Starting, Ready, Exited };
    Kind kind = Kind::Starting;
    // Exited only.
    bool success = false;
    bool termination_requested = false;

    static ServiceState exited(bool success, bool termination_requested) {
        return {Kind::Exited, success, termination_requested};
    }
    bool is_exited() const noexcept { return kind == Kind::Exited; }
    // An end nobody asked for and that did not succeed.
    bool is_crash() const noexcept { return is_exited() && !success && !termination_requested; }
    friend bool operator==(const ServiceState&, const ServiceState&) = default;
};

// The one record a handle, its pump and its termination tasks share. The fields are touched
// only under `lock`, which is never held across a wait on a queue.
struct HandleShared {
    runtime::Mutex<> lock;
    std::string name;
    std::uint32_t pid = 0;
    ServiceState state;
    bool termination_requested = false;
    // Every change of `state`, for observers that must not poll.
    runtime::WatchSender<ServiceState> published = runtime::watch<ServiceState>({}).sender;

    // "service_handle: [name=N, pid=P" (the texts that follow begin with "]").
    std::string prefix() const;
    void set_state(ServiceState s) {
        state = s;
        (void)published.send_replace(s);
    }
};

template <typename D>
struct HandleState : HandleShared {
    runtime::Sender<typename D::MainMessage> outgoing_sender;
    std::optional<runtime::Receiver<typename D::ServiceMessage>> incoming_receiver;
};

// Makes `executable` the program that services are started from (tests and tools start a
// `velmora` of their choosing); by default the running executable.
void set_service_executable(std::filesystem::path executable);

// Opens a channel, starts `<executable> service --service NAME --ipc ADDRESS [--enable-gpu]`
// and binds the channel to the new process. On failure nothing is left behind.
struct StartedService {
    ServiceProcess process;
    ipc::IpcChannel channel;
};
runtime::Task<Result<StartedService>> start_service_process(ipc::IpcManager manager,
                                                            std::string_view name, bool enable_gpu);

// Asks the service to end: records the request, sends `Exit`, then looks at the state every
// 50 ms until it is `Exited`, or raises the kill signal once `timeout` has passed.
runtime::Task<void> terminate_service(std::shared_ptr<HandleShared> shared,
                                      runtime::Sender<ipc::IpcMainFrame> channel,
                                      runtime::CancellationToken kill,
                                      std::chrono::steady_clock::duration timeout);

namespace detail {

void log_pump(log::Level level, const HandleShared& shared, std::string_view text);

// After the pump's loop: waits for the process to end (still killing it when the kill signal
// comes meanwhile) and records `Exited`. `killed` says whether the loop already killed it.
runtime::Task<void> finish_pump(ServiceProcess process, runtime::OneshotReceiver<Status> end,
                                bool ended, runtime::CancellationToken kill, bool killed,
                                std::shared_ptr<HandleShared> shared);

// Kills the process on the raised kill signal (logged as the pump's lines say).
void kill_on_timeout(ServiceProcess& process, const HandleShared& shared);

template <typename D>
struct PumpParts {
    ServiceProcess process;
    runtime::CancellationToken kill;
    runtime::Receiver<ipc::IpcServiceFrame> from_service;
    runtime::Receiver<typename D::MainMessage> outgoing;
    runtime::Sender<typename D::ServiceMessage> incoming;
    runtime::Sender<ipc::IpcMainFrame> to_service;
    std::uint32_t channel_id = 0;
    ipc::IpcManager manager;
    std::shared_ptr<HandleState<D>> shared;
};

// The message pump: one turn per ready source (the process's end, the kill signal, a frame from
// the service, a message from the owner), taken in random order.
template <typename D>
runtime::Task<void> run_service_pump(PumpParts<D> p) {
    using Frame = ipc::IpcServiceFrame;
    HandleShared& shared = *p.shared;
    auto end = p.process.watch_end();
    bool ended = false;
    bool killed = false;
    for (bool running = true; running;) {
        auto next = co_await runtime::select(end.on_recv(), p.kill.on_cancelled(),
                                             p.from_service.on_recv(), p.outgoing.on_recv());
        switch (next.index()) {
            case 0:
                ended = true;
                running = false;
                break;
            case 1:
                kill_on_timeout(p.process, shared);
                killed = true;
                running = false;
                break;
            case 2: {
                std::optional<Frame> frame = std::get<2>(std::move(next));
                if (!frame) {
                    log_pump(log::Level::Error, shared, "] incoming IPC channel closed");
                    running = false;
                    break;
                }
                if (frame->kind() == Frame::Kind::Register) {
                    log_pump(log::Level::Warn, shared, "] unexpected message: Register");
                } else if (frame->kind() == Frame::Kind::Ready) {
                    {
                        auto guard = co_await shared.lock.lock();
                        shared.set_state({ServiceState::Kind::Ready});
                    }
                    log_pump(log::Level::Debug, shared, "] service is ready");
                } else {
                    auto message = from_json_text<typename D::ServiceMessage>(frame->json());
                    if (!message.ok()) {
                        log_pump(log::Level::Error, shared,
                                 "] failed to deserialize incoming ipc message: " +
                                     message.error().message());
                        break;
                    }
                    Status sent = co_await p.incoming.send(std::move(*message));
                    if (!sent.ok()) {
                        log_pump(log::Level::Error, shared,
                                 "] failed to send incoming message to service: " +
                                     sent.error().message());
                        running = false;
                    }
                }
                break;
            }
            case 3: {
                auto message = std::get<3>(std::move(next));
                if (!message) {
                    log_pump(log::Level::Error, shared, "] outgoing IPC channel closed");
                    running = false;
                    break;
                }
                auto frame = ipc::IpcMainFrame::payload(to_json_text(*message));
                Status sent =
                    co_await ipc::send_ipc_channel_message(p.to_service, std::move(frame));
                if (!sent.ok()) {
                    log_pump(
                        log::Level::Error, shared,
                        "] failed to send outgoing message to service: " + sent.error().message());
                    running = false;
                }
                break;
            }
        }
    }
    // Main messages still queued are dropped unsent from here on; the owner's receiver ends once
    // it has read what is queued and `Exited` is recorded.
    p.from_service.reset();
    p.outgoing.reset();
    p.to_service.reset();
    ipc::release_ipc_channel(p.manager, p.channel_id);
    co_await finish_pump(std::move(p.process), std::move(end), ended, std::move(p.kill), killed,
                         p.shared);
}

}  // namespace detail

// One service process, typed by its definition `D` (name, arguments, main and service
// messages). Owned by one owner; dropping it ends the service in the background (3 seconds,
// then killed).
template <typename D>
class ServiceHandle {
public:
    using Args = typename D::Args;
    using MainMessage = typename D::MainMessage;
    using ServiceMessage = typename D::ServiceMessage;

    ServiceHandle(ServiceHandle&&) noexcept = default;
    ServiceHandle& operator=(ServiceHandle&& other) noexcept {
        if (this != &other) {
            release();
            shared_ = std::move(other.shared_);
            channel_ = std::move(other.channel_);
            channel_id_ = other.channel_id_;
            kill_ = std::move(other.kill_);
            executor_ = other.executor_;
        }
        return *this;
    }
    ~ServiceHandle() { release(); }

    static runtime::Task<Result<ServiceHandle>> spawn(ipc::IpcManager manager, Args args) {
        return spawn_with_gpu(std::move(manager), std::move(args), D::enable_gpu);
    }

    // Starts the service and queues its arguments; returns at once, with the state `Starting`
    // until the service's `Ready` has been seen. Must run on a worker of a run time that lives
    // as long as the service (the service dies with the thread that started it).
    static runtime::Task<Result<ServiceHandle>> spawn_with_gpu(ipc::IpcManager manager, Args args,
                                                               bool enable_gpu) {
        auto started = co_await start_service_process(manager, D::name, enable_gpu);
        if (!started.ok()) co_return std::move(started).error();
        auto incoming = runtime::channel<ServiceMessage>(kHandleQueueCapacity);
        auto outgoing = runtime::channel<MainMessage>(kHandleQueueCapacity);
        runtime::CancellationToken kill;
        auto shared = std::make_shared<HandleState<D>>();
        shared->name = std::string(D::name);
        shared->pid = static_cast<std::uint32_t>(started->process.pid());
        shared->outgoing_sender = std::move(outgoing.sender);
        shared->incoming_receiver.emplace(std::move(incoming.receiver));

        ipc::IpcChannel channel = std::move(started->channel);
        auto args_frame = ipc::IpcMainFrame::args(to_json_text(args));
        Status queued =
            co_await ipc::send_ipc_channel_message(channel.sender, std::move(args_frame));
        if (!queued.ok()) {
            // The process object kills the service as it goes.
            ipc::release_ipc_channel(manager, channel.id);
            co_return std::move(queued).error();
        }
        ServiceHandle handle;
        handle.shared_ = shared;
        handle.channel_ = channel.sender;
        handle.channel_id_ = channel.id;
        handle.kill_ = kill;
        handle.executor_ = runtime::Executor::current();
        detail::PumpParts<D> parts{std::move(started->process),
                                   kill,
                                   std::move(channel.receiver),
                                   std::move(outgoing.receiver),
                                   std::move(incoming.sender),
                                   std::move(channel.sender),
                                   channel.id,
                                   std::move(manager),
                                   std::move(shared)};
        runtime::spawn(detail::run_service_pump<D>(std::move(parts)));
        co_return handle;
    }

    // A copy of the state.
    runtime::Task<ServiceState> status() const {
        auto guard = co_await shared_->lock.lock();
        co_return shared_->state;
    }

    // The service's messages; once only.
    runtime::Task<Result<runtime::Receiver<ServiceMessage>>> take_receiver() {
        auto guard = co_await shared_->lock.lock();
        if (shared_->state.is_exited())
            co_return Err(shared_->prefix() + "] service is already terminated");
        if (!shared_->incoming_receiver) {
            co_return Err(shared_->prefix() + "] service receiver is not available");
        }
        runtime::Receiver<ServiceMessage> receiver = std::move(*shared_->incoming_receiver);
        shared_->incoming_receiver.reset();
        co_return receiver;
    }

    // Queues a message for the pump, waiting for room (without holding the state lock: the pump
    // needs it to record `Ready`, and only the pump makes room).
    runtime::Task<Status> send(MainMessage message) {
        runtime::Sender<MainMessage> outgoing;
        std::string prefix;
        {
            auto guard = co_await shared_->lock.lock();
            prefix = shared_->prefix();
            if (shared_->state.is_exited())
                co_return Err(prefix + "] service is already terminated");
            outgoing = shared_->outgoing_sender;
        }
        Status sent = co_await outgoing.send(std::move(message));
        if (!sent.ok()) {
            co_return Err(prefix +
                          "] failed to send message to service: " + sent.error().message());
        }
        co_return ok();
    }

    // Ends the service: `Exit`, then the kill signal once `timeout` has passed. The handle stays
    // usable.
    runtime::Task<void> terminate(std::chrono::steady_clock::duration timeout) {
        return terminate_service(shared_, channel_, kill_, timeout);
    }

    // Every change of the state from now on (tools and tests that wait for the end).
    runtime::WatchReceiver<ServiceState> watch_state() const {
        return shared_->published.subscribe();
    }
    std::uint32_t pid() const noexcept { return shared_->pid; }
    std::uint32_t channel_id() const noexcept { return channel_id_; }

private:
    ServiceHandle() = default;

    void release() {
        if (!shared_) return;
        runtime::spawn(executor_, terminate_service(std::move(shared_), std::move(channel_),
                                                    std::move(kill_), kDropTimeout));
        shared_.reset();
    }

    std::shared_ptr<HandleState<D>> shared_;
    runtime::Sender<ipc::IpcMainFrame> channel_;
    std::uint32_t channel_id_ = 0;
    runtime::CancellationToken kill_;
    runtime::Executor executor_;
};

}  // namespace velmora::service
