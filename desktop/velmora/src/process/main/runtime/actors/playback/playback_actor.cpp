#include "process/main/runtime/actors/playback/playback_actor.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "process/main/runtime/actors/actor.hpp"
#include "service/handle.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/co_try.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::playback_actor {

namespace {

using namespace std::chrono_literals;
using app::PlaybackMainMessage;
using app::PlaybackServiceMessage;

// A crashing service is restarted at most once a second, and not after this many crashes in a
// row without a report from the new service.
constexpr auto kRestartSpacing = 1s;
constexpr int kMaxCrashesInARow = 5;

struct Session {
    std::string project_id;
    std::unique_ptr<PlaybackService> service;
    double time = 0.0;
    double duration = 0.0;
    std::optional<model::Shared<render::VideoMetadata>> metadata;
    store::PlaybackStatus status = store::PlaybackStatus::Paused;
};

// Forwards the service's messages to the actor; asks for a restart when the service crashed.
runtime::Task<void> watch_playback_service(runtime::Receiver<PlaybackServiceMessage> messages,
                                           std::function<runtime::Task<bool>()> crashed,
                                           runtime::Sender<PlaybackActorRequest> actor) {
    for (;;) {
        auto next = co_await messages.recv();
        if (!next) break;
        PlaybackActorRequest forwarded(ServiceMessage{std::move(*next)});
        auto sent = co_await actor.send(std::move(forwarded));
        if (!sent.ok()) {
            log::error(kLogTarget, "Failed to forward service message to playback actor: {}",
                       sent.error().message());
            co_return;
        }
    }
    log::debug(kLogTarget, "Playback service handle closed");
    if (!co_await crashed()) co_return;
    log::info(kLogTarget, "Detected that playback service has crashed, restarting...");
    PlaybackActorRequest restart(Restart{true});
    auto sent = co_await actor.send(std::move(restart));
    if (!sent.ok()) {
        log::error(kLogTarget, "Failed to request service restart from playback actor: {}",
                   sent.error().message());
    }
}

class Actor {
public:
    Actor(PlaybackActorLinks links, runtime::Sender<PlaybackActorRequest> self)
        : links_(std::move(links)), self_(std::move(self)) {}

    runtime::Task<void> run(runtime::Receiver<PlaybackActorRequest> requests) {
        auto updates = links_.store->subscribe_store_updates();
        for (;;) {
            auto next = co_await runtime::select(requests.on_recv(), updates.on_recv());
            if (next.index() == 0) {
                auto request = std::get<0>(std::move(next));
                if (!request) {
                    log::debug(kLogTarget, "Playback actor request channel closed");
                    break;
                }
                Status handled = co_await handle(std::move(*request));
                if (!handled.ok()) {
                    log::error(kLogTarget, "Failed to handle playback actor request: {}",
                               handled.error().message());
                }
                continue;
            }
            auto update = std::get<1>(std::move(next));
            if (std::holds_alternative<runtime::Closed>(update)) {
                log::debug(kLogTarget, "Playback actor store update channel closed");
                break;
            }
            if (auto* lagged = std::get_if<runtime::Lagged>(&update)) {
                log::warn(
                    kLogTarget,
                    "Playback actor store update lagged by {} messages, resending snapshot...",
                    lagged->count);
                auto snapshot =
                    co_await store::read_store_snapshot(links_.store->clone_store_view());
                if (session_) {
                    auto message = PlaybackMainMessage::make_store_snapshot({std::move(snapshot)});
                    auto sent = co_await session_->service->send(std::move(message));
                    if (!sent.ok())
                        log::error(kLogTarget,
                                   "Failed to send store snapshot to playback service: {}",
                                   sent.error().message());
                }
                continue;
            }
            const store::StoreUpdate& value = std::get<store::StoreUpdate>(update);
            if (!value.is_patch() || !session_) continue;
            auto message = PlaybackMainMessage::make_store_patch({value.as_patch()});
            auto sent = co_await session_->service->send(std::move(message));
            if (!sent.ok())
                log::error(kLogTarget, "Failed to handle store update in playback actor: {}",
                           sent.error().message());
        }
        session_.reset();
    }

private:
    // Sends to the session's service. The message is taken by value (never a temporary inside
    // the awaited expression of the caller).
    runtime::Task<Status> send(PlaybackMainMessage message) {
        auto sending = session_->service->send(std::move(message));
        co_return co_await std::move(sending);
    }

    runtime::Task<Status> handle(PlaybackActorRequest request) {
        if (auto* r = std::get_if<RegisterProject>(&request))
            co_return co_await do_register(r->project_id);
        if (auto* r = std::get_if<UnregisterProject>(&request)) {
            if (session_ && session_->project_id == r->project_id) {
                session_.reset();
            } else {
                log::warn(kLogTarget,
                          "Attempted to unregister project {} from playback actor, but it is not "
                          "registered",
                          r->project_id);
            }
            co_return Status{};
        }
        if (auto* r = std::get_if<Restart>(&request)) co_return co_await restart(r->after_crash);
        if (!session_) co_return Status{};
        if (auto* r = std::get_if<Seek>(&request)) {
            auto message = PlaybackMainMessage::make_seek({r->time});
            co_return co_await send(std::move(message));
        }
        if (std::holds_alternative<Play>(request)) {
            if (session_->status == store::PlaybackStatus::End) {
                auto rewind = PlaybackMainMessage::make_seek({0.0});
                auto sent = co_await send(std::move(rewind));
                if (!sent.ok()) co_return sent;
            }
            auto message = PlaybackMainMessage::make_play({});
            co_return co_await send(std::move(message));
        }
        if (std::holds_alternative<Pause>(request)) {
            auto message = PlaybackMainMessage::make_pause({});
            co_return co_await send(std::move(message));
        }
        if (auto* r = std::get_if<SetParameter>(&request)) {
            auto message = PlaybackMainMessage::make_set_parameter({r->key, r->value});
            co_return co_await send(std::move(message));
        }
        auto& reported = std::get<ServiceMessage>(request).message;
        if (reported.is_update_playback()) {
            const auto& update = reported.as_update_playback();
            crashes_in_a_row_ = 0;
            session_->status = update.status;
            session_->time = update.time;
            session_->duration = update.duration;
            session_->metadata = update.metadata;
            forward_playback_update();
            co_return Status{};
        }
        auto frame = links_.open_packet(reported.as_video_packet().packet);
        if (!frame.ok()) {
            log::warn(kLogTarget, "Failed to deserialize video packet from playback actor: {}",
                      frame.error().message());
            co_return Status{};
        }
        std::string id = kFramebufferId;
        auto shown = co_await links_.update_framebuffer(std::move(id), std::move(*frame));
        if (!shown.ok())
            log::error(kLogTarget, "Failed to update framebuffer data from playback actor: {}",
                       shown.error().message());
        co_return Status{};
    }

    // Offered to the command actor without waiting: a full queue loses this one report, and the
    // next carries current values again.
    void forward_playback_update() {
        if (!session_) return;
        auto command = playback_update_command(
            session_->project_id,
            {session_->status, session_->time, session_->duration, session_->metadata});
        const runtime::TrySend sent = links_.commands.try_send(std::move(command));
        if (sent != runtime::TrySend::Sent)
            log::error(kLogTarget, "Failed to send playback update command to command actor: {}",
                       runtime::to_string(sent));
    }

    runtime::Task<Status> do_register(std::string project_id) {
        if (session_ && session_->project_id == project_id) co_return Status{};
        auto started = co_await start_session(project_id);
        if (!started.ok()) co_return std::move(started).error();
        session_ = std::move(*started);
        crashes_in_a_row_ = 0;
        co_return Status{};
    }

    runtime::Task<Status> restart(bool after_crash) {
        if (!session_) {
            log::warn(kLogTarget,
                      "Requested to restart a playback session, but no session is present");
            co_return Status{};
        }
        if (after_crash) {
            if (++crashes_in_a_row_ > kMaxCrashesInARow) {
                log::error(kLogTarget, "Playback service keeps crashing, not restarting");
                session_.reset();
                co_return Status{};
            }
            // A service that dies at start must not be respawned in a tight loop.
            const auto due = last_restart_ + kRestartSpacing;
            if (links_.clock->now() < due) co_await runtime::sleep_until(due, *links_.clock);
        }
        log::info(kLogTarget, "Restarting playback session...");
        const std::string project_id = session_->project_id;
        const double time = session_->time;
        session_.reset();
        last_restart_ = links_.clock->now();
        auto started = co_await start_session(project_id);
        if (!started.ok()) co_return std::move(started).error();
        session_ = std::move(*started);
        // The new service resumes where the old one was, after what is already queued; on a
        // full channel the seek goes out at once instead of waiting on the actor's own queue.
        PlaybackActorRequest resume(Seek{time});
        switch (self_.try_send(std::move(resume))) {
            case runtime::TrySend::Sent:
                break;
            case runtime::TrySend::Full: {
                auto message = PlaybackMainMessage::make_seek({time});
                co_return co_await send(std::move(message));
            }
            case runtime::TrySend::Closed:
                session_.reset();
                co_return Err(std::string(runtime::kChannelClosed));
        }
        co_return Status{};
    }

    runtime::Task<Result<std::unique_ptr<Session>>> start_session(std::string project_id) {
        auto args = co_await store::read_store(
            links_.store->clone_store_view(),
            [&](const store::Store& s) { return playback_args(s, project_id); });
        if (!args.ok()) co_return std::move(args).error();
        auto spawned = co_await links_.spawn(std::move(*args));
        if (!spawned.ok()) co_return std::move(spawned).error();
        auto session = std::make_unique<Session>();
        session->project_id = project_id;
        session->service = std::move(*spawned);
        auto receiver = co_await session->service->take_receiver();
        if (!receiver.ok()) co_return std::move(receiver).error();
        runtime::spawn(
            watch_playback_service(std::move(*receiver), session->service->crash_check(), self_));
        log::info(kLogTarget, "Sending store snapshot to playback actor...");
        auto snapshot = co_await store::read_store_snapshot(links_.store->clone_store_view());
        auto message = PlaybackMainMessage::make_store_snapshot({std::move(snapshot)});
        auto sent = co_await session->service->send(std::move(message));
        if (!sent.ok()) co_return std::move(sent).error();
        co_return session;
    }

    PlaybackActorLinks links_;
    runtime::Sender<PlaybackActorRequest> self_;
    std::unique_ptr<Session> session_;
    int crashes_in_a_row_ = 0;
    runtime::TimePoint last_restart_{};
};

// Whether the service ended with a failure nobody asked for. Its messages end a moment before
// the handle records how the process ended, so this waits for that record.
runtime::Task<bool> crashed(runtime::WatchReceiver<service::ServiceState> states) {
    while (!states.borrow().is_exited()) {
        Status changed = co_await states.changed();
        if (!changed.ok()) break;
    }
    co_return states.borrow().is_crash();
}

// The real service: the typed service handle; dropping it asks the service to exit, which marks
// its end as asked for.
class RealPlaybackService final : public PlaybackService {
public:
    explicit RealPlaybackService(service::ServiceHandle<service::PlaybackDefinition> handle)
        : handle_(std::move(handle)), states_(handle_.watch_state()) {}
    runtime::Task<Status> send(PlaybackMainMessage message) override {
        return handle_.send(std::move(message));
    }
    runtime::Task<Result<runtime::Receiver<PlaybackServiceMessage>>> take_receiver() override {
        return handle_.take_receiver();
    }
    std::function<runtime::Task<bool>()> crash_check() override {
        return [states = states_] { return crashed(states); };
    }

private:
    service::ServiceHandle<service::PlaybackDefinition> handle_;
    runtime::WatchReceiver<service::ServiceState> states_;
};

}  // namespace

PlaybackServiceSpawner real_playback_service(ipc::IpcManager manager) {
    return
        [manager](
            store::PlaybackArgs args) -> runtime::Task<Result<std::unique_ptr<PlaybackService>>> {
            using Handle = service::ServiceHandle<service::PlaybackDefinition>;
            CO_TRY(handle, Handle::spawn(manager, std::move(args)));
            co_return std::unique_ptr<PlaybackService>(
                std::make_unique<RealPlaybackService>(std::move(handle)));
        };
}

Result<store::PlaybackArgs> playback_args(const store::Store& store,
                                          const std::string& project_id) {
    const store::Project* project = store.root.projects.get(project_id);
    if (!project) return Err("Project " + project_id + " not found");
    const store::Settings& settings = store.root.settings;
    store::PlaybackArgs args;
    args.project_id = project_id;
    args.resolution = {static_cast<std::uint32_t>(project->render_target.width),
                       static_cast<std::uint32_t>(project->render_target.height)};
    args.quality = settings.playback_quality;
    args.audio_output_device_override = settings.audio_output_device_override;
    args.win32_use_hardware_decoding = settings.win32_use_hardware_decoding;
    return args;
}

store::GenericCommand playback_update_command(
    std::string project_id, const app::PlaybackServiceMessage::UpdatePlayback& update) {
    std::optional<store::VideoMetadata> video_metadata;
    if (update.metadata) {
        store::VideoMetadata out;
        for (const auto& box : (*update.metadata)->layers) {
            out.layers.push_back({box.layer, box.x_ratio, box.y_ratio, box.width_ratio,
                                  box.height_ratio, box.border_radius_ratio,
                                  box.hide_on_cursor_overlap, box.lock_aspect_ratio});
        }
        video_metadata = std::move(out);
    }
    auto kind = store::CommandKind::make_playback_update(
        {update.time, update.duration, update.status, std::move(video_metadata)});
    return store::GenericCommand{std::move(kind),
                                 store::Scope::make_project({std::move(project_id)}), std::nullopt,
                                 std::nullopt, std::nullopt};
}

PlaybackActorHandle create_playback_actor(runtime::Executor executor, PlaybackActorLinks links) {
    auto sender = main_runtime::start_actor<PlaybackActorRequest>(
        executor, kPlaybackRequestCapacity,
        [links = std::move(links)](runtime::Receiver<PlaybackActorRequest> requests,
                                   runtime::Sender<PlaybackActorRequest> self) mutable {
            return [](PlaybackActorLinks links, runtime::Receiver<PlaybackActorRequest> requests,
                      runtime::Sender<PlaybackActorRequest> self) -> runtime::Task<void> {
                Actor actor(std::move(links), std::move(self));
                co_await actor.run(std::move(requests));
            }(std::move(links), std::move(requests), std::move(self));
        });
    return PlaybackActorHandle(std::move(sender));
}

}  // namespace velmora::playback_actor
