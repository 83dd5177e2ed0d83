// The audio output detect actor: its loop, the service start and the forwarder.

#include <optional>

#include "process/main/runtime/actors/actor.hpp"
#include "process/main/runtime/actors/audio_output_detect/handle.hpp"
#include "reporting/reporting.hpp"
#include "service/handle.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/co_try.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::audio_output_detect_actor {
namespace {

using runtime::Task;
using Service = service::ServiceHandle<service::AudioOutputDetectDefinition>;

constexpr std::string_view kTarget = "velmora::process::main::runtime::actors::audio_output_detect";

Task<void> forward_audio_output_detect_service_messages(
    runtime::Receiver<store::AudioOutputDetectServiceMessage> messages,
    runtime::Sender<AudioOutputDetectRequest> own_sender) {
    for (;;) {
        std::optional<store::AudioOutputDetectServiceMessage> message = co_await messages.recv();
        if (!message) break;
        auto sending =
            own_sender.send(AudioOutputDetectRequest(ServiceMessage{std::move(*message)}));
        Status sent = co_await std::move(sending);
        if (!sent.ok())
            log::error(kTarget, "Failed to send audio output detect service message: {}",
                       sent.error().full_text());
    }
    log::debug(kTarget, "Audio output detect service handle closed");
}

struct AudioOutputDetectActor {
    ipc::IpcManager ipc;
    runtime::Sender<AudioOutputDetectRequest> own_sender;
    runtime::Sender<store::GenericCommand> command_sender;
    std::optional<Service> service;
};

Task<Status> spawn_audio_output_detect_service(AudioOutputDetectActor& actor) {
    auto spawning = Service::spawn(actor.ipc, store::AudioOutputDetectArgs{});
    Result<Service> handle = co_await std::move(spawning);
    if (!handle.ok()) co_return std::move(handle).error();
    auto taking = handle->take_receiver();
    auto receiver = co_await std::move(taking);
    if (!receiver.ok()) co_return std::move(receiver).error();
    actor.service.emplace(std::move(*handle));
    runtime::spawn(
        forward_audio_output_detect_service_messages(std::move(*receiver), actor.own_sender));
    co_return ok();
}

Task<Status> refresh(AudioOutputDetectActor& actor) {
    log::info(kTarget, "Refreshing audio output detect service");
    auto checking = actor.service->status();
    service::ServiceState state = co_await std::move(checking);
    if (state.is_exited())
        co_return Err("service_handle: [name=" + std::string(service::kAudioOutputDetect) +
                      ", pid=" + std::to_string(actor.service->pid()) +
                      "] service is already terminated");
    CO_RETURN(actor.service->send(store::AudioOutputDetectMainMessage::RequestRescan));
}

Task<Status> publish(AudioOutputDetectActor& actor,
                     const std::vector<store::AudioOutputDevice>& devices) {
    if (log::level_enabled(log::Level::Info)) {
        log::info(kTarget, "Audio output devices updated:");
        for (const auto& d : devices)
            log::info(kTarget, "-> (id={}, name={}, is_default={})", d.id, d.name, d.is_default);
    }
    store::GenericCommand command{
        store::CommandKind::make_app_audio_output_devices_update({devices}), {}, {}, {}, {}};
    auto sending = actor.command_sender.send(std::move(command));
    co_return co_await std::move(sending);
}

Task<Status> serve(AudioOutputDetectActor& actor,
                   runtime::Receiver<AudioOutputDetectRequest>& requests) {
    CO_CHECK(spawn_audio_output_detect_service(actor));
    for (;;) {
        std::optional<AudioOutputDetectRequest> request = co_await requests.recv();
        if (!request) co_return ok();
        if (std::holds_alternative<Rescan>(*request)) {
            CO_CHECK(refresh(actor));
            continue;
        }
        const auto& message = std::get<ServiceMessage>(*request).message;
        if (!message.is_output_devices_updated()) continue;
        CO_CHECK(publish(actor, message.as_output_devices_updated().value));
    }
}

Task<void> run_audio_output_detect_actor(runtime::Receiver<AudioOutputDetectRequest> requests,
                                         AudioOutputDetectActor actor) {
    auto serving = serve(actor, requests);
    Status ended = co_await std::move(serving);
    if (ended.ok()) co_return;
    log::error(kTarget, "Failed to initialize audio output detect actor: {}",
               ended.error().full_text());
    reporting::report_error_with_message(ended.error(),
                                         "Failed to initialize audio output detect actor");
}

}  // namespace

AudioOutputDetectActorHandle create_audio_output_detect_actor(
    runtime::Executor executor, ipc::IpcManager ipc,
    runtime::Sender<store::GenericCommand> commands) {
    return AudioOutputDetectActorHandle(main_runtime::start_actor<AudioOutputDetectRequest>(
        executor, kAudioOutputDetectRequestCapacity,
        [ipc = std::move(ipc), commands = std::move(commands)](auto requests, auto own) mutable {
            AudioOutputDetectActor actor{std::move(ipc), std::move(own), std::move(commands),
                                         std::nullopt};
            return run_audio_output_detect_actor(std::move(requests), std::move(actor));
        }));
}

}  // namespace velmora::audio_output_detect_actor
