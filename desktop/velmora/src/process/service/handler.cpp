#include "process/service/handler.hpp"

#include <chrono>
#include <type_traits>
#include <utility>

#include "process/service/relay.hpp"
#include "service/services/audio_output_detect.hpp"
#include "service/services/local_capture/handler.hpp"
#include "service/services/playback/mod.hpp"
#include "service/services/player/mod.hpp"
#include "service/services/source_detect.hpp"
#include "service/services/task_worker.hpp"
#include "service/types.hpp"
#include "tasks/executor_table.hpp"
#include "velmora/ipc/client.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::process::service_role {

namespace {

using namespace std::chrono_literals;
using service::MessageSink;

// How long the client's writer goes on writing queued frames once the client is released.
constexpr auto kWriterGrace = 1s;

template <typename M>
runtime::Task<Status> send_service_message(const ipc::IpcClientSender& sender, M message) {
    return ipc::send_ipc_client_message(
        sender, ipc::IpcServiceFrame::payload(service::to_json_text(message)));
}

template <typename M>
MessageSink<M> sink_of(const ipc::IpcClientSender& sender) {
    return [&sender](M message) { return send_service_message(sender, std::move(message)); };
}

// Task-worker messages carry payloads whose writing can fail (a path that is not UTF-8).
MessageSink<task::TaskWorkerServiceMessage> task_worker_sink(const ipc::IpcClientSender& sender) {
    return [&sender](task::TaskWorkerServiceMessage message) -> runtime::Task<Status> {
        auto text = task::service_message_text(message);
        if (!text.ok()) co_return std::move(text).error();
        co_return co_await ipc::send_ipc_client_message(
            sender, ipc::IpcServiceFrame::payload(std::move(*text)));
    };
}

// The steps every service runs before its handler: its arguments read, its token and queue
// made, the relay started, `Ready` sent.
template <typename D>
struct Frame {
    typename D::Args args;
    runtime::Receiver<typename D::MainMessage> messages;
    runtime::CancellationToken termination;
};

template <typename Args>
Result<Args> read_args(std::string_view service, std::string_view json) {
    if (log::level_enabled(log::Level::Debug)) {
        log::debug(kServiceTarget, "Running service handler for {} with args: {}", service, json);
    }
    return service::from_json_text<Args>(json);
}

template <typename D>
runtime::Task<Result<Frame<D>>> start_frame(ipc::IpcClient& client, std::string_view json) {
    auto args = read_args<typename D::Args>(D::name, json);
    if (!args.ok()) co_return std::move(args).error();
    runtime::CancellationToken termination;
    auto queue = runtime::channel<typename D::MainMessage>(kHandlerQueueCapacity);
    runtime::spawn(forward_incoming_messages<typename D::MainMessage>(
        std::move(client.incoming), std::move(queue.sender), termination));
    auto ready_frame = ipc::IpcServiceFrame::ready();
    Status ready = co_await ipc::send_ipc_client_message(client.sender, std::move(ready_frame));
    if (!ready.ok()) co_return std::move(ready).error();
    co_return Frame<D>{std::move(*args), std::move(queue.receiver), std::move(termination)};
}

runtime::Task<Status> dispatch(ipc::IpcClient& client, const std::string& service,
                               std::string_view json,
                               std::span<const task::ExecutorEntry> task_kinds) {
    if (service == service::kSourceDetect) {
        using D = service::SourceDetectDefinition;
        auto frame = co_await start_frame<D>(client, json);
        if (!frame.ok()) co_return std::move(frame).error();
        // The main side has nothing to say: the queue is held, never read.
        auto sink = sink_of<D::ServiceMessage>(client.sender);
        co_return co_await service::run_source_detect_service(std::move(sink), frame->termination);
    }
    if (service == service::kAudioOutputDetect) {
        using D = service::AudioOutputDetectDefinition;
        auto frame = co_await start_frame<D>(client, json);
        if (!frame.ok()) co_return std::move(frame).error();
        auto sink = sink_of<D::ServiceMessage>(client.sender);
        co_return co_await service::run_audio_output_detect_service(
            std::move(frame->messages), std::move(sink), frame->termination);
    }
    if (service == service::kTaskWorker) {
        using D = service::TaskWorkerDefinition;
        auto frame = co_await start_frame<D>(client, json);
        if (!frame.ok()) co_return std::move(frame).error();
        co_return co_await service::run_task_worker_service(task_kinds, std::move(frame->messages),
                                                            task_worker_sink(client.sender),
                                                            frame->termination);
    }
    if (service == service::kPlayback) {
        using D = service::PlaybackDefinition;
        auto frame = co_await start_frame<D>(client, json);
        if (!frame.ok()) co_return std::move(frame).error();
        co_return co_await service::playback::run_playback_service(
            std::move(frame->args), std::move(frame->messages),
            sink_of<D::ServiceMessage>(client.sender), frame->termination,
            service::playback::default_playback_links());
    }
    if (service == service::kPlayer) {
        using D = service::PlayerDefinition;
        auto frame = co_await start_frame<D>(client, json);
        if (!frame.ok()) co_return std::move(frame).error();
        co_return co_await service::player::run_player_handler(
            std::move(frame->args), std::move(frame->messages),
            sink_of<D::ServiceMessage>(client.sender), frame->termination,
            service::player::default_player_links());
    }
    if (service == service::kLocalCapture) {
        using D = service::LocalCaptureDefinition;
        auto frame = co_await start_frame<D>(client, json);
        if (!frame.ok()) co_return std::move(frame).error();
        auto channel = service::local_capture::ipc_local_capture_channel(client.sender);
        co_return co_await service::local_capture::run_local_capture_handler(
            std::move(frame->args), *channel, std::move(frame->messages), frame->termination);
    }
    co_return Err("Unknown service: " + service);
}

}  // namespace

runtime::Task<Status> run_service_handler(ipc::IpcPort port, std::string service) {
    return run_service_handler(std::move(port), std::move(service), tasks::executor_table());
}

runtime::Task<Status> run_service_handler(ipc::IpcPort port, std::string service,
                                          std::span<const task::ExecutorEntry> task_kinds) {
    const std::uint32_t id = port.id;
    auto connected = co_await ipc::connect_ipc_client(std::move(port), kWriterGrace);
    if (!connected.ok()) co_return std::move(connected).error();
    ipc::IpcClient client = std::move(*connected);
    auto register_frame = ipc::IpcServiceFrame::register_channel(id);
    Status registered =
        co_await ipc::send_ipc_client_message(client.sender, std::move(register_frame));
    if (!registered.ok()) co_return registered;

    auto first = co_await client.incoming.recv();
    if (!first) throw FatalStop{Error("Failed to receive arguments")};
    if (first->kind() != ipc::IpcMainFrame::Kind::Args) co_return Err("Expected arguments message");
    co_return co_await dispatch(client, service, first->json(), task_kinds);
}

}  // namespace velmora::process::service_role
