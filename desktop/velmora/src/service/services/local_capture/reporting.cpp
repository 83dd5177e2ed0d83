// The handler's reporting operations: readiness, previews, status, errors, the packet watchdog
// and the main process's messages.

#include <cmath>

#include "service/services/local_capture/handler.hpp"
#include "service/services/local_capture/record/timing.hpp"
#include "velmora/log/log.hpp"
#include "velmora/sample/packets.hpp"

namespace velmora::service::local_capture {

namespace {

using Message = app::LocalCaptureServiceMessage;

std::uint64_t whole_millis(TimePoint from, TimePoint to) {
    if (to <= from) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

std::uint64_t preview_interval_ms(capture::SourceKind kind) {
    switch (kind) {
        case capture::SourceKind::Camera:
            return 33;
        case capture::SourceKind::Microphone:
            return 0;
        default:
            return 66;
    }
}

std::string f32_seconds(TimePoint from, TimePoint to) {
    return fmt::format("{}", static_cast<float>(seconds_between(from, to)));
}

Message error_packet(std::optional<std::string> source, app::LocalCaptureError error) {
    return Message::make_error_packet({std::move(source), std::move(error)});
}

}  // namespace

QueueCapacities queue_capacities(app::LocalCaptureQueueConfiguration profile,
                                 std::size_t microphones, std::size_t cameras,
                                 std::size_t screens) {
    std::size_t m = std::max<std::size_t>(microphones, 1);
    std::size_t c = std::max<std::size_t>(cameras, 1);
    std::size_t s = std::max<std::size_t>(screens, 1);
    switch (profile) {
        case app::LocalCaptureQueueConfiguration::HighQuality:
            return {20 * m, 8 * c, 6 * s};
        case app::LocalCaptureQueueConfiguration::Balanced:
            return {15 * m, 6 * c, 4 * s};
        case app::LocalCaptureQueueConfiguration::LowMemory:
            break;
    }
    return {10 * m, 3 * c, 2 * s};
}

app::LocalCaptureStatus local_capture_status(const LocalCaptureState& state) {
    if (!state.session) {
        return state.sources_ready ? app::LocalCaptureStatus::make_ready({})
                                   : app::LocalCaptureStatus::make_initializing({});
    }
    double time = total_active_seconds(*state.session);
    if (state.session->paused_since) return app::LocalCaptureStatus::make_paused({time});
    return app::LocalCaptureStatus::make_recording({time});
}

Status send_status_update(LocalCaptureState& state, HandlerContext& ctx) {
    app::LocalCaptureStatus status = local_capture_status(state);
    auto sent = ctx.channel->try_send(Message::make_status_update({status}));
    if (!sent.ok()) return std::move(sent).error();
    if (!*sent) log::warn(kTarget, "Failed to send local capture status update to main thread");
    TimePoint now = ctx.clock->now();
    if (state.last_status_log_at && now - *state.last_status_log_at <= std::chrono::seconds(3)) {
        return {};
    }
    double lag = state.total_packets == 0 ? 0.0
                                          : static_cast<double>(state.lagged_packets) /
                                                static_cast<double>(state.total_packets) * 100.0;
    log::info(kTarget, "Local capture status: {}, lagged packets: {:.2f}% (lagged: {}, total: {})",
              app::debug_text(status), lag, state.lagged_packets, state.total_packets);
    state.last_status_log_at = now;
    return {};
}

Status handle_capture_packet(LocalCaptureState& state, HandlerContext& ctx,
                             const capture::CapturedSamplePacket& packet) {
    const std::string id = packet.source->id();
    if (!state.sources_ready) {
        if (state.ready_sources.insert(id).second) {
            auto sent = ctx.channel->try_send(Message::make_source_ready({id}));
            if (!sent.ok()) return std::move(sent).error();
            if (!*sent) log::error(kTarget, "Failed to send source ready message to main thread");
        }
        bool all = true;
        for (const auto& requested : ctx.args->sources) {
            if (!state.ready_sources.contains(requested.source)) all = false;
        }
        if (all) {
            log::info(kTarget, "All sources are ready!");
            state.sources_ready = true;
            Status status = send_status_update(state, ctx);
            if (!status.ok()) return status;
        }
    }
    TimePoint now = ctx.clock->now();
    state.last_packet_at[id] = now;
    if (const auto* audio = std::get_if<capture::AudioSamplePtr>(&packet.sample)) {
        auto sent = ctx.channel->try_send(
            Message::make_preview_audio_packet({id, sample::audio_sample_to_packet(**audio)}));
        if (!sent.ok()) return std::move(sent).error();
        if (state.session) return record_audio_sample(*state.session, id, *audio);
        return {};
    }
    const auto& video = std::get<capture::VideoSamplePtr>(packet.sample);
    capture::SourceKind kind = packet.source->kind();
    auto last = ctx.last_preview_at.find(id);
    if (last == ctx.last_preview_at.end() ||
        whole_millis(last->second, now) >= preview_interval_ms(kind)) {
        ctx.last_preview_at[id] = now;
        auto sent = ctx.channel->try_send(
            Message::make_preview_video_packet({id, sample::video_sample_to_packet(*video)}));
        if (!sent.ok()) return std::move(sent).error();
    }
    if (state.session) {
        Status recorded = record_video_sample(*state.session, id, video);
        if (!recorded.ok()) return recorded;
    }
    if (kind == capture::SourceKind::Display || kind == capture::SourceKind::Window) {
        state.cached_frames[id] = {video, now};
    }
    return {};
}

Status handle_cursor_event(LocalCaptureState& state, const capture::CursorCaptureEvent& event) {
    if (!state.session) return {};
    return record_cursor_event(*state.session, event.source->id(), event.event);
}

Status handle_local_capture_main_message(LocalCaptureState& state, HandlerContext& ctx,
                                         app::LocalCaptureMainMessage message) {
    if (message.is_start_recording()) {
        auto& [ids, options] = message.as_start_recording();
        StartRequest start{std::move(ids), std::move(options), ctx.clock->now(),
                           ctx.stops_received};
        switch (ctx.requests.try_send(LocalCaptureRequest(std::move(start)))) {
            case runtime::TrySend::Sent:
                return {};
            case runtime::TrySend::Full:
                log::error(kTarget,
                           "Local capture request channel is full, skipping start recording "
                           "request");
                return {};
            case runtime::TrySend::Closed:
                break;
        }
        return Err("Local capture request channel closed");
    }
    if (message.is_stop_recording()) {
        switch (ctx.requests.try_send(LocalCaptureRequest(StopRequest{ctx.stops_received + 1}))) {
            case runtime::TrySend::Sent:
                ++ctx.stops_received;
                return {};
            case runtime::TrySend::Full:
                log::error(kTarget,
                           "Local capture request channel is full, skipping stop recording "
                           "request");
                return {};
            case runtime::TrySend::Closed:
                break;
        }
        return Err("Local capture request channel closed");
    }
    if (message.is_pause_recording()) {
        if (!state.session) {
            log::warn(kTarget, "Requested to pause recording, but no recording session is active");
        } else {
            pause_session(*state.session);
        }
    } else {
        if (!state.session) {
            log::warn(kTarget, "Requested to resume recording, but no recording session is active");
        } else {
            resume_session(*state.session);
        }
    }
    return send_status_update(state, ctx);
}

Status forward_media_update(LocalCaptureState& state, HandlerContext& ctx,
                            app::MediaUpdate update) {
    if (!state.session) {
        log::warn(kTarget, "Media updates received, but no recording session is active");
        return {};
    }
    auto message = Message::make_media_updates({state.session->context, {std::move(update)}});
    auto sent = ctx.channel->try_send(message);
    if (!sent.ok()) return std::move(sent).error();
    if (!*sent) {
        log::error(kTarget,
                   "Failed to send media updates to main thread, trying to reschedule it "
                   "asynchronously");
        ctx.channel->send_later(std::move(message));
    }
    return {};
}

Result<std::vector<RecordedSource>> resolve_recording_sources(
    const std::vector<std::string>& ids, const std::vector<ResolvedSource>& sources) {
    std::vector<RecordedSource> out;
    for (const auto& id : ids) {
        auto it = std::find_if(sources.begin(), sources.end(),
                               [&](const ResolvedSource& s) { return s.source->id() == id; });
        if (it == sources.end()) return Err("Source not found: " + id);
        out.push_back({id, recorded_kind(it->source->kind())});
    }
    return out;
}

app::LocalCaptureError map_capture_error(const capture::CaptureSourceError& error) {
    using K = capture::CaptureSourceError::Kind;
    switch (error.kind()) {
        case K::Disconnected:
            return app::LocalCaptureError::make_disconnected({});
        case K::SCKTimeout:
            return app::LocalCaptureError::make_mac_sck_timeout({});
        case K::SCKStreamError:
            return app::LocalCaptureError::make_mac_sck_stream_error(error.code());
        case K::AVSessionRuntimeError:
            return app::LocalCaptureError::make_mac_av_session_runtime_error(error.code());
        case K::AVSessionInterrupted:
            return app::LocalCaptureError::make_mac_av_session_interrupted(error.code());
        case K::Other:
            break;
    }
    return app::LocalCaptureError::make_other(error.text());
}

Status forward_capture_error(HandlerContext& ctx, const capture::CaptureErrorPacket& packet) {
    std::optional<std::string> source;
    if (packet.source) source = packet.source->id();
    auto error = packet.error ? map_capture_error(*packet.error)
                              : app::LocalCaptureError::make_other("unknown capture error");
    auto sent = ctx.channel->try_send(error_packet(std::move(source), std::move(error)));
    if (!sent.ok()) return std::move(sent).error();
    if (!*sent) log::error(kTarget, "Failed to send local capture error packet to main thread");
    return {};
}

Status check_source_packet_timeouts(LocalCaptureState& state, HandlerContext& ctx) {
    TimePoint now = ctx.clock->now();
    for (const auto& resolved : ctx.sources) {
        capture::SourceKind kind = resolved.source->kind();
        if (kind != capture::SourceKind::Camera && kind != capture::SourceKind::Microphone) {
            continue;
        }
        const std::string id = resolved.source->id();
        auto last = state.last_packet_at.find(id);
        if (last != state.last_packet_at.end()) {
            if (now - last->second > std::chrono::seconds(3)) {
                log::error(kTarget, "ready source {} did not send any packet for {} seconds", id,
                           f32_seconds(last->second, now));
                auto sent = ctx.channel->try_send(
                    error_packet(id, app::LocalCaptureError::make_ready_source_packet_timeout({})));
                if (!sent.ok()) return std::move(sent).error();
            }
        } else if (now - ctx.started_at > std::chrono::seconds(10)) {
            log::error(kTarget, "initializing source {} did not send any packet for {} seconds", id,
                       f32_seconds(ctx.started_at, now));
            auto sent = ctx.channel->try_send(
                error_packet(id, app::LocalCaptureError::make_initialization_source_timeout({})));
            if (!sent.ok()) return std::move(sent).error();
        }
    }
    return {};
}

}  // namespace velmora::service::local_capture
