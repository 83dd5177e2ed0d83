#include "process/main/runtime/actors/player/player_actor.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "process/main/runtime/actors/actor.hpp"
#include "service/handle.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/co_try.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/store/lookup.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::player_actor {

namespace {

using namespace std::chrono_literals;
using app::PlayerMainMessage;
using app::PlayerServiceMessage;
using runtime::Task;

constexpr auto kMediasCheckPeriod = 100ms;

struct Session {
    std::string project_id;
    std::string session_id;
    std::vector<store::PlayerMedia> medias;
    std::vector<std::string> pending_media_ids;
    std::unique_ptr<PlayerService> service;
    runtime::CancellationToken medias_ready;
    runtime::CancellationToken closed;
    double time = 0.0;
    double duration = 0.0;
    bool autoplay = false;
    store::PlayerStatus status = store::PlayerStatus::Paused;

    // The ticker ends before the service is asked to exit.
    ~Session() { closed.cancel(); }
};

// What the medias check needs of one project media, copied under the read lock.
struct MediaReadiness {
    std::optional<std::string> location;
    std::optional<double> duration;
    bool ready = false;
};

Task<void> forward_player_service_messages(runtime::Receiver<PlayerServiceMessage> messages,
                                           runtime::Sender<PlayerActorRequest> actor) {
    for (;;) {
        auto next = co_await messages.recv();
        if (!next) break;
        PlayerActorRequest forwarded(ServiceMessage{std::move(*next)});
        Status sent = co_await actor.send(std::move(forwarded));
        if (!sent.ok()) {
            log::error(kLogTarget, "Failed to forward service message to player actor: {}",
                       sent.error().message());
            co_return;
        }
    }
    log::debug(kLogTarget, "Player service handle closed");
}

Task<void> run_medias_ready_ticker(runtime::CancellationToken closed,
                                   runtime::CancellationToken medias_ready,
                                   runtime::Sender<PlayerActorRequest> actor,
                                   runtime::Clock* clock) {
    for (;;) {
        auto next = co_await runtime::select(
            closed.on_cancelled(), medias_ready.on_cancelled(),
            runtime::on_deadline(clock->now() + kMediasCheckPeriod, *clock));
        if (next.index() != 2) co_return;
        PlayerActorRequest check(CheckMediasReady{});
        Status sent = co_await actor.send(std::move(check));
        if (!sent.ok())
            log::error(kLogTarget, "Failed to request medias ready check: {}",
                       sent.error().message());
    }
}

class Actor {
public:
    Actor(PlayerActorLinks links, runtime::Sender<PlayerActorRequest> self)
        : links_(std::move(links)), self_(std::move(self)) {}

    Task<void> run(runtime::Receiver<PlayerActorRequest> requests,
                   main_runtime::ShutdownSignal signal) {
        main_runtime::MarkStoppedOnExit stopped(signal);
        for (;;) {
            auto next = co_await runtime::select(requests.on_recv(), signal.on_shutdown_request());
            if (next.index() == 1) break;
            auto request = std::get<0>(std::move(next));
            if (!request) {
                log::debug(kLogTarget, "Player actor request channel closed");
                break;
            }
            Status handled = co_await handle(std::move(*request));
            if (!handled.ok()) {
                log::error(kLogTarget, "Failed to handle player actor request: {}",
                           handled.error().chain_text());
            }
        }
        requests.reset();
        session_.reset();
    }

private:
    Task<Status> send(PlayerMainMessage message) {
        auto sending = session_->service->send(std::move(message));
        co_return co_await std::move(sending);
    }

    // Whether a request naming `session_id` is for the registered session; warns when another
    // one is registered.
    bool is_current(const std::string& session_id, const char* verb) const {
        if (!session_) return false;
        if (session_->session_id == session_id) return true;
        log::warn(kLogTarget,
                  "Attempted to {} session {} from player actor, but session is different", verb,
                  session_id);
        return false;
    }

    Task<Status> handle(PlayerActorRequest request) {
        if (auto* r = std::get_if<Register>(&request))
            co_return co_await do_register(std::move(*r));
        if (auto* r = std::get_if<Unregister>(&request)) {
            if (!session_) co_return Status{};
            if (session_->session_id == r->session_id) {
                session_.reset();
            } else {
                log::warn(kLogTarget,
                          "Attempted to unregister session {} from player actor, but it is not "
                          "registered",
                          r->session_id);
            }
            co_return Status{};
        }
        if (auto* r = std::get_if<Play>(&request)) {
            if (!is_current(r->session_id, "play")) co_return Status{};
            co_return co_await play();
        }
        if (auto* r = std::get_if<Pause>(&request)) {
            if (!is_current(r->session_id, "pause")) co_return Status{};
            auto message = PlayerMainMessage::make_pause({});
            co_return co_await send(std::move(message));
        }
        if (auto* r = std::get_if<Seek>(&request)) {
            if (!is_current(r->session_id, "seek")) co_return Status{};
            auto message = PlayerMainMessage::make_seek({r->time});
            co_return co_await send(std::move(message));
        }
        if (std::holds_alternative<CheckMediasReady>(request)) co_return co_await check_medias();
        auto& reported = std::get<ServiceMessage>(request).message;
        if (reported.is_update_player()) {
            if (!session_) co_return Status{};
            const auto& update = reported.as_update_player();
            session_->status = update.status;
            session_->time = update.time;
            session_->duration = update.duration;
            auto command = player_update_command(session_->project_id, update);
            co_return co_await links_.commands.send(std::move(command));
        }
        auto& packet = reported.as_video_packet();
        auto frame = links_.open_packet(packet.packet);
        if (!frame.ok()) {
            log::warn(kLogTarget, "Failed to deserialize video packet from player actor: {}",
                      frame.error().message());
            co_return Status{};
        }
        if (!session_) co_return Status{};
        // Shown under its own media id, whether or not the session lists that media.
        std::string id = packet.media_id;
        auto shown = co_await links_.update_framebuffer(std::move(id), std::move(*frame));
        if (!shown.ok())
            log::error(kLogTarget, "Failed to update framebuffer data from player actor: {}",
                       shown.error().message());
        co_return Status{};
    }

    Task<Status> play() {
        if (session_->status == store::PlayerStatus::End) {
            auto rewind = PlayerMainMessage::make_seek({0.0});
            Status sent = co_await send(std::move(rewind));
            if (!sent.ok()) co_return sent;
        }
        auto message = PlayerMainMessage::make_play({});
        co_return co_await send(std::move(message));
    }

    Task<Status> do_register(Register r) {
        if (session_ && session_->session_id == r.session_id) co_return Status{};
        // The new service starts before the old one is stopped.
        CO_TRY(started, start_session(std::move(r)));
        session_ = std::move(started);
        co_return Status{};
    }

    Task<Result<std::unique_ptr<Session>>> start_session(Register r) {
        auto session = std::make_unique<Session>();
        session->project_id = std::move(r.project_id);
        session->session_id = std::move(r.session_id);
        session->medias = std::move(r.medias);
        session->autoplay = r.autoplay.value_or(false);
        for (const auto& media : session->medias) session->pending_media_ids.push_back(media.id);
        auto args = co_await store::read_store(
            links_.store->clone_store_view(),
            [&](const store::Store& s) { return player_args(s, session->medias); });
        CO_TRY(service, links_.spawn(std::move(args)));
        session->service = std::move(service);
        CO_TRY(receiver, session->service->take_receiver());
        runtime::spawn(forward_player_service_messages(std::move(receiver), self_));
        runtime::spawn(
            run_medias_ready_ticker(session->closed, session->medias_ready, self_, links_.clock));
        co_return session;
    }

    Task<Status> check_medias() {
        if (!session_ || session_->pending_media_ids.empty()) co_return Status{};
        const std::vector<std::string> pending = session_->pending_media_ids;
        using Readiness = std::optional<std::vector<std::optional<MediaReadiness>>>;
        // Only what the check reads is copied; the store's lock is not held across the sends.
        Readiness medias = co_await store::read_store(
            links_.store->clone_store_view(), [&](const store::Store& s) -> Readiness {
                const store::Project* project = store::find_project(s.root, session_->project_id);
                if (!project) return std::nullopt;
                std::vector<std::optional<MediaReadiness>> out;
                for (const auto& id : pending) {
                    const store::Media* media = project->medias.get(id);
                    if (!media) {
                        out.emplace_back();
                        continue;
                    }
                    out.push_back(
                        MediaReadiness{media->location, media->duration, media->status.is_ready()});
                }
                return out;
            });
        if (!medias) co_return Status{};
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const std::string& id = pending[i];
            // An id listed twice was sent with its first entry.
            if (std::find(session_->pending_media_ids.begin(), session_->pending_media_ids.end(),
                          id) == session_->pending_media_ids.end())
                continue;
            auto registered = std::find_if(session_->medias.begin(), session_->medias.end(),
                                           [&](const store::PlayerMedia& m) { return m.id == id; });
            if (registered == session_->medias.end()) {
                co_return Err("Media " + id + " not found in session player medias " +
                              session_->project_id);
            }
            const auto& media = (*medias)[i];
            if (!media) {
                log::warn(kLogTarget, "Media {} not found in project {}", id, session_->project_id);
                continue;
            }
            if (!media->location || !media->duration || !media->ready) continue;
            auto update = PlayerMainMessage::make_media_update(
                {id, *media->location, registered->start_offset.value_or(0.0), *media->duration});
            CO_CHECK(send(std::move(update)));
            std::erase(session_->pending_media_ids, id);
        }
        if (!session_->pending_media_ids.empty()) co_return Status{};
        session_->medias_ready.cancel();
        if (!session_->autoplay) co_return Status{};
        session_->autoplay = false;
        // Played after what is already queued; on a full channel at once, since the actor must
        // not wait on its own queue.
        PlayerActorRequest autoplay(Play{session_->session_id});
        switch (self_.try_send(std::move(autoplay))) {
            case runtime::TrySend::Sent:
                co_return Status{};
            case runtime::TrySend::Full:
                co_return co_await play();
            case runtime::TrySend::Closed:
                break;
        }
        co_return Err(std::string(runtime::kChannelClosed));
    }

    PlayerActorLinks links_;
    runtime::Sender<PlayerActorRequest> self_;
    std::unique_ptr<Session> session_;
};

// The real service: the typed service handle; dropping it asks the service to exit.
class RealPlayerService final : public PlayerService {
public:
    explicit RealPlayerService(service::ServiceHandle<service::PlayerDefinition> handle)
        : handle_(std::move(handle)) {}
    Task<Status> send(PlayerMainMessage message) override {
        return handle_.send(std::move(message));
    }
    Task<Result<runtime::Receiver<PlayerServiceMessage>>> take_receiver() override {
        return handle_.take_receiver();
    }

private:
    service::ServiceHandle<service::PlayerDefinition> handle_;
};

}  // namespace

PlayerServiceSpawner real_player_service(ipc::IpcManager manager) {
    return [manager](store::PlayerArgs args) -> Task<Result<std::unique_ptr<PlayerService>>> {
        using Handle = service::ServiceHandle<service::PlayerDefinition>;
        CO_TRY(handle, Handle::spawn(manager, std::move(args)));
        co_return std::unique_ptr<PlayerService>(
            std::make_unique<RealPlayerService>(std::move(handle)));
    };
}

store::PlayerArgs player_args(const store::Store& store, std::vector<store::PlayerMedia> medias) {
    store::PlayerArgs args;
    args.medias = std::move(medias);
    args.audio_output_device_override = store.root.settings.audio_output_device_override;
    args.win32_use_hardware_decoding = store.root.settings.win32_use_hardware_decoding;
    return args;
}

store::GenericCommand player_update_command(std::string project_id,
                                            const app::PlayerServiceMessage::UpdatePlayer& update) {
    auto kind =
        store::CommandKind::make_player_update({update.time, update.duration, update.status});
    return store::GenericCommand{std::move(kind),
                                 store::Scope::make_project({std::move(project_id)}), std::nullopt,
                                 std::nullopt, std::nullopt};
}

PlayerActorHandle create_player_actor(runtime::Executor executor, PlayerActorLinks links) {
    main_runtime::ShutdownSignal signal;
    auto sender = main_runtime::start_actor<PlayerActorRequest>(
        executor, kPlayerRequestCapacity,
        [links = std::move(links), signal](runtime::Receiver<PlayerActorRequest> requests,
                                           runtime::Sender<PlayerActorRequest> self) mutable {
            return [](PlayerActorLinks links, runtime::Receiver<PlayerActorRequest> requests,
                      runtime::Sender<PlayerActorRequest> self,
                      main_runtime::ShutdownSignal signal) -> Task<void> {
                Actor actor(std::move(links), std::move(self));
                co_await actor.run(std::move(requests), std::move(signal));
            }(std::move(links), std::move(requests), std::move(self), signal);
        });
    return PlayerActorHandle(std::move(sender), std::move(signal));
}

}  // namespace velmora::player_actor
