// The source detect actor: its loop, the service start with its forwarder, and the split.

#include <optional>

#include "process/main/runtime/actors/actor.hpp"
#include "process/main/runtime/actors/source_detect/handle.hpp"
#include "service/handle.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/co_try.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::source_detect_actor {
namespace {

using runtime::Task;
using Service = service::ServiceHandle<service::SourceDetectDefinition>;

constexpr std::string_view kTarget = "velmora::process::main::runtime::actors::source_detect";

Task<void> forward_source_detect_service_messages(
    runtime::Receiver<store::SourceDetectServiceMessage> messages,
    runtime::Sender<SourceDetectRequest> own_sender) {
    for (;;) {
        std::optional<store::SourceDetectServiceMessage> message = co_await messages.recv();
        if (!message) break;
        auto sending = own_sender.send(SourceDetectRequest(ServiceMessage{std::move(*message)}));
        Status sent = co_await std::move(sending);
        if (!sent.ok())
            log::error(kTarget, "Failed to send source detect service message: {}",
                       sent.error().full_text());
    }
    log::debug(kTarget, "Source detect service handle closed");
}

struct SourceDetectActor {
    ipc::IpcManager ipc;
    runtime::Sender<SourceDetectRequest> own_sender;
    runtime::Sender<store::GenericCommand> command_sender;
    store::StoreView store;
    std::optional<Service> service;
    bool hard_refresh_pending = false;
};

Task<Status> spawn_source_detect_service(SourceDetectActor& actor) {
    auto spawning = Service::spawn(actor.ipc, store::SourceDetectArgs{});
    Result<Service> handle = co_await std::move(spawning);
    if (!handle.ok()) co_return std::move(handle).error();
    auto taking = handle->take_receiver();
    auto receiver = co_await std::move(taking);
    if (!receiver.ok()) co_return std::move(receiver).error();
    actor.service.reset();
    actor.service.emplace(std::move(*handle));
    actor.hard_refresh_pending = true;
    runtime::spawn(forward_source_detect_service_messages(std::move(*receiver), actor.own_sender));
    co_return ok();
}

Task<Status> handle_sources(SourceDetectActor& actor,
                            const std::vector<store::SourceMetadata>& received) {
    if (log::level_enabled(log::Level::Info)) {
        log::info(kTarget, "Sources updated:");
        for (const auto& source : received) log::info(kTarget, "{}", source_log_line(source));
    }
    auto collecting = store::read_store(actor.store, [](const store::Store& store) {
        std::set<std::string> bound;
        for (const auto& [id, project] : store.root.projects) {
            for (const auto& [source_id, source] : project.sources) {
                if (source.binded_source) bound.insert(*source.binded_source);
            }
        }
        return bound;
    });
    std::set<std::string> bound = co_await std::move(collecting);
    SourceSplit split = split_source_removals(received, bound);
    store::CommandKind::SourcesUpdate update;
    update.sources = std::move(split.sources);
    update.removals = std::move(split.removals);
    update.hard_refresh = actor.hard_refresh_pending;
    actor.hard_refresh_pending = false;
    store::GenericCommand command{
        store::CommandKind::make_sources_update(std::move(update)), {}, {}, {}, {}};
    auto sending = actor.command_sender.send(std::move(command));
    co_return co_await std::move(sending);
}

Task<Status> serve(SourceDetectActor& actor, runtime::Receiver<SourceDetectRequest>& requests) {
    CO_CHECK(spawn_source_detect_service(actor));
    for (;;) {
        std::optional<SourceDetectRequest> request = co_await requests.recv();
        if (!request) co_return ok();
        if (std::holds_alternative<HardRefresh>(*request)) {
            log::info(kTarget, "Hard-refreshing source detect service");
            actor.service.reset();
            CO_CHECK(spawn_source_detect_service(actor));
            continue;
        }
        const auto& message = std::get<ServiceMessage>(*request).message;
        if (!message.is_sources_updated()) continue;
        CO_CHECK(handle_sources(actor, message.as_sources_updated().value));
    }
}

Task<void> run_source_detect_actor(runtime::Receiver<SourceDetectRequest> requests,
                                   SourceDetectActor actor) {
    auto serving = serve(actor, requests);
    Status ended = co_await std::move(serving);
    if (!ended.ok())
        log::error(kTarget, "Failed to initialize source detect actor: {}",
                   ended.error().full_text());
}

std::string kind_text(const store::SourceMetadataKind& kind) {
    if (kind.is_camera()) return "Camera";
    if (kind.is_microphone()) return "Microphone";
    return kind.as_screen().is_window ? "Screen { is_window: true }"
                                      : "Screen { is_window: false }";
}

bool is_window(const store::SourceMetadata& source) {
    return source.kind.is_screen() && source.kind.as_screen().is_window;
}

}  // namespace

SourceDetectActorHandle create_source_detect_actor(runtime::Executor executor, ipc::IpcManager ipc,
                                                   runtime::Sender<store::GenericCommand> commands,
                                                   store::StoreView store) {
    return SourceDetectActorHandle(main_runtime::start_actor<SourceDetectRequest>(
        executor, kSourceDetectRequestCapacity,
        [ipc = std::move(ipc), commands = std::move(commands), store = std::move(store)](
            auto requests, auto own) mutable {
            SourceDetectActor actor{std::move(ipc),   std::move(own), std::move(commands),
                                    std::move(store), std::nullopt,   false};
            return run_source_detect_actor(std::move(requests), std::move(actor));
        }));
}

store::SourceUpdate source_update_from_metadata(const store::SourceMetadata& metadata) {
    store::SourceUpdate update;
    update.id = metadata.id;
    update.name = metadata.name;
    if (metadata.kind.is_camera())
        update.kind = store::SourceKind::Camera{};
    else if (metadata.kind.is_microphone())
        update.kind = store::SourceKind::Microphone{};
    else
        update.kind = store::SourceKind::Screen{metadata.kind.as_screen().is_window};
    update.status = metadata.status == store::SourceMetadataStatus::Connected
                        ? store::SourceStatus::Connected
                        : store::SourceStatus::Disconnected;
    update.authorized = metadata.authorized;
    for (const auto& configuration : metadata.supported_configurations) {
        const auto& camera = configuration.as_camera();
        update.supported_configurations.push_back(store::SupportedSourceConfiguration::Camera{
            camera.resolution.first, camera.resolution.second,
            static_cast<double>(camera.framerate)});
    }
    update.is_default = metadata.is_default;
    return update;
}

SourceSplit split_source_removals(const std::vector<store::SourceMetadata>& received,
                                  const std::set<std::string>& bound) {
    SourceSplit split;
    for (const auto& source : received) {
        const bool disconnected = source.status == store::SourceMetadataStatus::Disconnected;
        if (disconnected && !bound.contains(source.id) && is_window(source)) {
            split.removals.push_back(source.id);
            continue;
        }
        split.sources.push_back(source_update_from_metadata(source));
    }
    return split;
}

std::string source_log_line(const store::SourceMetadata& metadata) {
    const bool connected = metadata.status == store::SourceMetadataStatus::Connected;
    return "-> [" + kind_text(metadata.kind) +
           "] (name=" + (is_window(metadata) ? std::string("Redacted") : metadata.name) +
           ", id=" + metadata.id + ", status=" + (connected ? "Connected" : "Disconnected") +
           ", authorized=" + (metadata.authorized ? "true" : "false") +
           ", default=" + (metadata.is_default ? "true" : "false") + ")";
}

}  // namespace velmora::source_detect_actor
