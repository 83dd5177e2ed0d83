#include "service/services/local_capture/handler.hpp"

#include <cmath>

#include "service/services/local_capture/record/timing.hpp"
#include "velmora/capture/source_manager.hpp"
#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"

namespace velmora::service::local_capture {

namespace {

using Message = app::LocalCaptureServiceMessage;
using namespace std::chrono_literals;

class CaptureSetRun final : public CaptureRun {
public:
    explicit CaptureSetRun(std::unique_ptr<capture::CaptureSet> set) : set_(std::move(set)) {}
    Status start() override { return set_->start(); }
    Status stop() override { return set_->stop(); }
    runtime::BroadcastReceiver<capture::CapturedSamplePacket> subscribe_microphones() override {
        return set_->subscribe_microphone_samples();
    }
    runtime::BroadcastReceiver<capture::CapturedSamplePacket> subscribe_cameras() override {
        return set_->subscribe_camera_samples();
    }
    runtime::BroadcastReceiver<capture::CapturedSamplePacket> subscribe_screens() override {
        return set_->subscribe_screen_samples();
    }
    runtime::BroadcastReceiver<capture::CursorCaptureEvent> subscribe_cursor() override {
        return set_->subscribe_cursor_events();
    }
    runtime::BroadcastReceiver<capture::CaptureErrorPacket> subscribe_errors() override {
        return set_->subscribe_capture_errors();
    }

private:
    std::unique_ptr<capture::CaptureSet> set_;
};

std::string requests_text(const std::vector<app::LocalCaptureSourceSpecRequest>& sources) {
    std::string out = "[";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (i) out += ", ";
        out += app::debug_text(sources[i]);
    }
    return out + "]";
}

bool is_screen(capture::SourceKind kind) {
    return kind == capture::SourceKind::Display || kind == capture::SourceKind::Window;
}

// A lag notice of a priority queue: n lost, one receive.
void count_lag(LocalCaptureState& state, std::uint64_t lost, std::string_view queue) {
    state.lagged_packets += lost;
    state.total_packets += 1;
    log::warn(kTarget, "Lagged {} packets from {} capture", lost, queue);
}

}  // namespace

CaptureBackend system_capture_backend() {
    CaptureBackend backend;
    backend.list_sources = []() -> Result<capture::CaptureSourceList> {
        auto manager = capture::create_source_manager();
        if (!manager.ok()) return std::move(manager).error();
        return capture::list_capture_sources(**manager);
    };
    backend.create = [](capture::CaptureOptions options) -> Result<std::unique_ptr<CaptureRun>> {
        auto set = capture::create_capture_set(std::move(options));
        if (!set.ok()) return std::move(set).error();
        return std::unique_ptr<CaptureRun>(std::make_unique<CaptureSetRun>(std::move(*set)));
    };
    return backend;
}

runtime::Task<Status> handle_start_request(LocalCaptureState& state, HandlerContext& ctx,
                                           StartRequest request) {
    if (request.stops_before < ctx.stops_handled) {
        log::warn(kTarget, "Recording start cancelled by a stop request");
        co_return ok();
    }
    if (!state.sources_ready) {
        double waited = seconds_between(request.received_at, ctx.clock->now());
        if (std::floor(waited) < 5) {
            log::warn(kTarget,
                      "Cannot start recording session, status is not ready. Trying to delay it...");
            auto stalling = runtime::sleep(10ms, *ctx.clock);
            co_await std::move(stalling);
            auto requeueing = ctx.requests.send(LocalCaptureRequest(std::move(request)));
            Status queued = co_await std::move(requeueing);
            if (!queued.ok()) co_return queued;
            co_return ok();
        }
        log::error(kTarget, "Cannot start recording session, status is not ready. Timeout reached");
        co_return ok();
    }
    log::info(kTarget, "Starting recording session");
    auto sources = resolve_recording_sources(request.sources, ctx.sources);
    if (!sources.ok()) {
        log::error(kTarget,
                   "Failed to start recording session, unable to find recording sources: {}",
                   sources.error().chain_text());
        co_return ok();
    }
    auto starting =
        start_recording_session(std::move(*sources), std::move(request.options), ctx.media_updates,
                                state.cached_frames, *ctx.clock, ctx.workers);
    auto session = co_await std::move(starting);
    if (!session.ok()) {
        log::error(kTarget, "Failed to start recording session: {}", session.error().chain_text());
        co_return ok();
    }
    // A session still there is released unfinalized: its workers finish their files alone.
    state.session.reset();
    state.session.emplace(std::move(*session));
    co_return send_status_update(state, ctx);
}

runtime::Task<Status> handle_stop_request(LocalCaptureState& state, HandlerContext& ctx) {
    if (!state.session) {
        log::warn(kTarget, "Requested to stop recording, but no recording session is active");
    } else {
        RecordingSession session = std::move(*state.session);
        state.session.reset();
        app::LocalCaptureRecordingContext context = session.context;
        log_recording_session_metrics(session);
        // Awaited tasks are named first: g++ 12 destroys a temporary inside a `co_await`
        // expression twice (the durations' message was freed twice and the service aborted).
        auto finalizing = finalize_recording_session(std::move(session), state.cached_frames);
        auto updates = co_await std::move(finalizing);
        if (updates.ok()) {
            auto sending = ctx.channel->send(
                Message::make_media_updates({std::move(context), std::move(*updates)}));
            Status sent = co_await std::move(sending);
            if (!sent.ok()) co_return sent;
        } else {
            log::error(kTarget, "Failed to finalize recording session: {}",
                       updates.error().chain_text());
        }
    }
    co_return send_status_update(state, ctx);
}

runtime::Task<Status> run_local_capture_handler(
    app::LocalCaptureArgs args, LocalCaptureChannel& channel,
    runtime::Receiver<app::LocalCaptureMainMessage> messages, runtime::CancellationToken cancelled,
    HandlerOptions options) {
    log::info(kTarget, "Initializing local capture handler for sources: {}",
              requests_text(args.sources));
    auto list = options.capture.list_sources();
    if (!list.ok()) co_return std::move(list).error();

    HandlerContext ctx;
    ctx.args = &args;
    ctx.channel = &channel;
    ctx.clock = options.clock;
    ctx.workers = options.workers;
    for (const auto& requested : args.sources) {
        auto it =
            std::find_if(list->begin(), list->end(), [&](const capture::CaptureSourceEntry& e) {
                return e.source->id() == requested.source;
            });
        if (it == list->end()) {
            log::error(kTarget, "Source not found: {}", requested.source);
            auto reporting = channel.send(Message::make_error_packet(
                {requested.source, app::LocalCaptureError::make_source_not_found({})}));
            Status sent = co_await std::move(reporting);
            if (!sent.ok()) co_return sent;
            continue;
        }
        ctx.sources.push_back(
            {it->source, it->status, it->authorized != 0, requested.configuration});
    }

    const bool quorvex =
        execution_scope::current_execution_scope() == execution_scope::ExecutionScope::Quorvex;
    capture::CaptureOptions capture_options = capture::default_capture_options();
    capture_options.pool_unmap_delay_ms = 100;
    capture_options.formats = {capture::VideoSampleFormat::NV12, capture::VideoSampleFormat::BGRA,
                               capture::VideoSampleFormat::RGBA};
    for (const auto& resolved : ctx.sources) {
        if (!resolved.authorized) {
            log::warn(kTarget, "Source not authorized, skipping it: {}", resolved.source->id());
            continue;
        }
        const auto& config = resolved.configuration;
        switch (resolved.source->kind()) {
            case capture::SourceKind::Camera: {
                capture::CameraSourceSpec spec{resolved.source, std::nullopt, std::nullopt};
                if (config && config->is_camera()) {
                    const auto& camera = config->as_camera();
                    spec.frame_rate = camera.framerate;
                    spec.resolution = capture::CameraResolution{
                        static_cast<std::uint32_t>(camera.resolution.first),
                        static_cast<std::uint32_t>(camera.resolution.second)};
                }
                capture_options.camera_sources.push_back(std::move(spec));
                break;
            }
            case capture::SourceKind::Microphone:
                capture_options.microphone_sources.push_back({resolved.source, false});
                break;
            default: {
                capture::ScreenSourceSpec spec;
                spec.source = resolved.source;
                if (config && config->is_screen()) spec.region = config->as_screen().region;
                spec.target_fps = 60;
                spec.preserve_original_cursor = args.preserve_original_cursor;
                spec.current_capture = !quorvex;
                spec.legacy_capture = quorvex;
                capture_options.screen_sources.push_back(std::move(spec));
                break;
            }
        }
    }
    // Nothing is drawn for a guard: it only marks the screen as captured until the end.
    std::vector<runtime::CancellationToken> overlay_guards;
    if (args.show_screen_capture_overlay) {
        for (const auto& screen : capture_options.screen_sources) {
            if (screen.legacy_capture) {
                log::info(kTarget, "Skipping screen overlay as legacy macOS capture is enabled");
            } else {
                overlay_guards.emplace_back();
            }
        }
    }
    QueueCapacities capacities = queue_capacities(
        args.queue_configuration, capture_options.microphone_sources.size(),
        capture_options.camera_sources.size(), capture_options.screen_sources.size());
    capture_options.microphone_queue_capacity = capacities.high;
    capture_options.camera_queue_capacity = capacities.normal;
    capture_options.screen_queue_capacity = capacities.low;
    capture_options.retain_native_video_samples = args.enable_retained_native_video_samples;
    capture_options.enable_screen_refresh = args.enable_screen_capture_refresh;

    auto created = options.capture.create(std::move(capture_options));
    if (!created.ok()) co_return std::move(created).error();
    std::unique_ptr<CaptureRun> run = std::move(*created);

    auto errors = run->subscribe_errors();
    auto requests = runtime::channel<LocalCaptureRequest>(kRequestCapacity);
    auto media_updates = runtime::channel<app::MediaUpdate>(kMediaUpdateCapacity);
    ctx.requests = requests.sender;
    ctx.media_updates = media_updates.sender;
    runtime::Interval status_timer(1s, *ctx.clock);
    runtime::Interval metrics_timer(3s, *ctx.clock);
    ctx.started_at = ctx.clock->now();
    auto high = run->subscribe_microphones();
    auto normal = run->subscribe_cameras();
    auto low = run->subscribe_screens();
    auto extras = run->subscribe_cursor();

    log::info(kTarget, "Starting capture...");
    Status started = run->start();
    if (!started.ok()) co_return started;

    LocalCaptureState state;
    // An error of an operation ends the handler without stopping the capture.
    auto fail = [&](Status s) -> std::optional<Status> {
        if (s.ok()) return std::nullopt;
        return s;
    };
    std::optional<Status> failure;
    for (bool running = true; running && !failure;) {
        auto next = co_await runtime::select(cancelled.on_cancelled(), high.on_recv(),
                                             normal.on_recv(), low.on_recv(), extras.on_recv(),
                                             messages.on_recv(), media_updates.receiver.on_recv(),
                                             requests.receiver.on_recv(), errors.on_recv(),
                                             status_timer.on_tick(), metrics_timer.on_tick());
        switch (next.index()) {
            case 0:
                log::debug(kTarget, "Local capture handler cancelled");
                running = false;
                break;
            case 1:
            case 2:
            case 3: {
                static constexpr std::string_view names[] = {"high-priority", "normal-priority",
                                                             "low-priority"};
                static constexpr std::string_view closed[] = {
                    "High-priority capture receiver closed",
                    "Normal-priority capture receiver closed",
                    "Low-priority capture receiver closed"};
                std::size_t q = next.index() - 1;
                auto item = q == 0   ? std::get<1>(std::move(next))
                            : q == 1 ? std::get<2>(std::move(next))
                                     : std::get<3>(std::move(next));
                if (auto* packet = std::get_if<capture::CapturedSamplePacket>(&item)) {
                    state.total_packets += 1;
                    failure = fail(handle_capture_packet(state, ctx, *packet));
                } else if (auto* lag = std::get_if<runtime::Lagged>(&item)) {
                    count_lag(state, lag->count, names[q]);
                } else {
                    log::warn(kTarget, "{}", closed[q]);
                    running = false;
                }
                break;
            }
            case 4: {
                auto item = std::get<4>(std::move(next));
                if (auto* event = std::get_if<capture::CursorCaptureEvent>(&item)) {
                    failure = fail(handle_cursor_event(state, *event));
                } else if (auto* lag = std::get_if<runtime::Lagged>(&item)) {
                    log::warn(kTarget, "Lagged {} packets from extras capture", lag->count);
                } else {
                    log::warn(kTarget, "Extras capture receiver closed");
                    running = false;
                }
                break;
            }
            case 5: {
                auto message = std::get<5>(std::move(next));
                if (!message) {
                    log::warn(kTarget, "Main thread closed");
                    running = false;
                    break;
                }
                failure = fail(handle_local_capture_main_message(state, ctx, std::move(*message)));
                break;
            }
            case 6: {
                auto update = std::get<6>(std::move(next));
                if (!update) {
                    log::warn(kTarget, "Media updates channel closed");
                    running = false;
                    break;
                }
                failure = fail(forward_media_update(state, ctx, std::move(*update)));
                break;
            }
            case 7: {
                auto request = std::get<7>(std::move(next));
                if (!request) {
                    running = false;
                    break;
                }
                if (auto* start = std::get_if<StartRequest>(&*request)) {
                    auto handling = handle_start_request(state, ctx, std::move(*start));
                    failure = fail(co_await std::move(handling));
                } else {
                    ctx.stops_handled = std::get<StopRequest>(*request).number;
                    auto handling = handle_stop_request(state, ctx);
                    failure = fail(co_await std::move(handling));
                }
                break;
            }
            case 8: {
                auto item = std::get<8>(std::move(next));
                if (auto* packet = std::get_if<capture::CaptureErrorPacket>(&item)) {
                    Status forwarded = forward_capture_error(ctx, *packet);
                    if (!forwarded.ok()) {
                        log::error(kTarget, "Failed to handle error: {}",
                                   forwarded.error().chain_text());
                    }
                } else if (auto* lag = std::get_if<runtime::Lagged>(&item)) {
                    log::error(kTarget, "Lagged {} error packets from capture preview", lag->count);
                } else {
                    log::warn(kTarget, "Error channel closed");
                    running = false;
                }
                break;
            }
            case 9: {
                Status status = send_status_update(state, ctx);
                if (status.ok()) status = check_source_packet_timeouts(state, ctx);
                failure = fail(std::move(status));
                break;
            }
            case 10:
                if (state.session) log_recording_session_metrics(*state.session);
                break;
        }
    }
    for (auto& guard : overlay_guards) guard.cancel();
    if (failure) co_return std::move(*failure);
    co_return run->stop();
}

}  // namespace velmora::service::local_capture
