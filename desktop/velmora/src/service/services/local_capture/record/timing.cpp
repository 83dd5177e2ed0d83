#include "service/services/local_capture/record/timing.hpp"

#include <cmath>
#include <limits>

#include "velmora/json/writer.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::service::local_capture {

namespace {

std::string secs(double v) {
    return json::format_f64(v);
}

void bump(std::map<std::string, std::uint64_t>& counts, const std::string& id) {
    ++counts[id];
}

TimePoint now_of(const RecordingSession& session) {
    return session.clock->now();
}

// The sample's time with the pauses taken out.
Result<time::Time> without_pauses(const RecordingSession& session, time::Time time) {
    auto shifted = time::subtract_duration_from_time(time, total_paused_duration(session));
    if (!shifted.ok()) {
        return Err(std::move(shifted).error().context(
            "Failed to subtract pause duration from sample time"));
    }
    return *shifted;
}

// Steps shared by video and audio from the start time on. `length` is the sample's nominal
// length; the offer to the encoder is left to the caller.
Status account_sample(RecordingSession& session, const std::string& id, time::Time t,
                      std::optional<time::Time> capture_time, time::Duration length) {
    if (!session.start_times.contains(id)) {
        session.start_times[id] = t;
        auto media = session.media_ids.find(id);
        if (media == session.media_ids.end()) return Err("Unknown source " + id);
        log::info(kRecordTarget, "Setting start time for source {} to {} - Media {}", id,
                  secs(time_seconds(t)), media->second);
        send_media_start_times(session);
    }
    auto& logged = session.received_log_counts[id];
    if (logged < 5) {
        ++logged;
        log::info(kRecordTarget, "Received sample for source {} at time {}", id,
                  secs(time_seconds(t)));
    }
    auto last = session.last_times.find(id);
    if (last != session.last_times.end() && time_seconds(last->second) > time_seconds(t)) {
        log::warn(kRecordTarget,
                  "Detected jump in start times for source {}, current {}, previous {}", id,
                  secs(time_seconds(t)), secs(time_seconds(last->second)));
        bump(session.out_of_order_counts, id);
    }
    session.last_times[id] = t;
    if (capture_time) session.last_capture_times[id] = *capture_time;
    auto end = time::add_duration_to_time(t, length);
    if (!end.ok()) return std::move(end).error();
    session.end_times[id] = *end;
    return {};
}

template <typename Request>
Status offer(const runtime::Sender<Request>& sender, Request request, RecordingSession& session,
             const std::string& id, std::string_view what) {
    switch (sender.try_send(std::move(request))) {
        case runtime::TrySend::Sent:
            return {};
        case runtime::TrySend::Full:
            log::warn(kRecordTarget, "Skipped {} sample for source {}", what, id);
            bump(session.encoder_skipped_counts, id);
            return {};
        case runtime::TrySend::Closed:
            break;
    }
    return Err(std::string(runtime::kChannelClosed));
}

runtime::Task<void> send_media_start_time_task(runtime::Sender<app::MediaUpdate> updates,
                                               app::MediaUpdate update) {
    Status sent = co_await updates.send(std::move(update));
    if (!sent.ok())
        log::error(kRecordTarget, "Failed to send media start time: {}", sent.error().chain_text());
}

}  // namespace

RecordedKind recorded_kind(capture::SourceKind kind) {
    switch (kind) {
        case capture::SourceKind::Camera:
            return RecordedKind::Camera;
        case capture::SourceKind::Microphone:
            return RecordedKind::Microphone;
        default:
            return RecordedKind::Screen;
    }
}

time::Duration duration_from_seconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return {};
    double nanos = std::nearbyint(seconds * 1e9);
    if (nanos >= 1.8e19)
        return time::Duration::from_nanos(std::numeric_limits<std::uint64_t>::max());
    return time::Duration::from_nanos(static_cast<std::uint64_t>(nanos));
}

double time_seconds(time::Time time) {
    return static_cast<double>(time.value) / static_cast<double>(time.timescale);
}

time::Duration total_paused_duration(const RecordingSession& session) {
    double paused = session.paused_seconds;
    if (session.paused_since) paused += seconds_between(*session.paused_since, now_of(session));
    return duration_from_seconds(paused);
}

double total_active_seconds(const RecordingSession& session) {
    double active = session.active_seconds;
    if (session.active_since) active += seconds_between(*session.active_since, now_of(session));
    time::Duration d = duration_from_seconds(active);
    return static_cast<double>(d.seconds) + static_cast<double>(d.nanoseconds) / 1e9;
}

void pause_session(RecordingSession& session) {
    if (session.paused_since) return;
    TimePoint now = now_of(session);
    if (session.active_since) session.active_seconds += seconds_between(*session.active_since, now);
    session.active_since.reset();
    session.paused_since = now;
}

void resume_session(RecordingSession& session) {
    if (session.active_since) return;
    TimePoint now = now_of(session);
    if (session.paused_since) session.paused_seconds += seconds_between(*session.paused_since, now);
    session.paused_since.reset();
    session.active_since = now;
}

Status record_video_sample(RecordingSession& session, const std::string& id,
                           sample::VideoSamplePtr sample) {
    auto index = session.encoder_indices.find(id);
    if (index == session.encoder_indices.end()) return {};
    bump(session.total_counts, id);
    if (session.paused_since) {
        bump(session.paused_counts, id);
        return {};
    }
    time::Time t0 = sample->time();
    auto t = without_pauses(session, t0);
    if (!t.ok()) return std::move(t).error();
    auto retimed = sample::retime_video_sample(std::move(sample), *t);
    auto rate = session.frame_rates.find(id);
    double fps = rate == session.frame_rates.end() || rate->second == 0 ? 1.0 : rate->second;
    Status accounted = account_sample(session, id, *t, t0, duration_from_seconds(1.0 / fps));
    if (!accounted.ok()) return accounted;
    return offer(session.encoders[index->second].messages,
                 encode::EncoderRequest{encode::EncoderRequest::EncodeVideo{std::move(retimed)}},
                 session, id, "video");
}

Status record_audio_sample(RecordingSession& session, const std::string& id,
                           sample::AudioSamplePtr sample) {
    auto index = session.encoder_indices.find(id);
    if (index == session.encoder_indices.end()) return {};
    bump(session.total_counts, id);
    if (session.paused_since) {
        bump(session.paused_counts, id);
        return {};
    }
    auto t = without_pauses(session, sample->time());
    if (!t.ok()) return std::move(t).error();
    auto retimed = sample::retime_audio_sample(std::move(sample), *t);
    // A rate of 0 has no length; such a chunk is taken as one of no time.
    double length = retimed->sample_rate() == 0
                        ? 0.0
                        : static_cast<double>(retimed->samples()) / retimed->sample_rate();
    Status accounted = account_sample(session, id, *t, std::nullopt, duration_from_seconds(length));
    if (!accounted.ok()) return accounted;
    return offer(session.encoders[index->second].messages,
                 encode::EncoderRequest{encode::EncoderRequest::EncodeAudio{std::move(retimed)}},
                 session, id, "audio");
}

Status record_cursor_event(RecordingSession& session, const std::string& id,
                           capture::CursorEvent event) {
    if (!session.encoder_indices.contains(id)) return {};
    // A screen recorded without a cursor file: the pointer still moves, and its events must not
    // end the recording.
    if (!session.cursor_encoder_indices.contains(id)) return {};
    if (session.paused_since) return {};
    auto start = session.start_times.find(id);
    if (start == session.start_times.end()) return {};
    auto since_start = time::time_difference(event.time, start->second);
    if (!since_start.ok()) {
        return Err(
            std::move(since_start)
                .error()
                .context(
                    "Failed to difference cursor event time from first associated sample time"));
    }
    auto t = without_pauses(session, *since_start);
    if (!t.ok()) return std::move(t).error();
    event.time = *t;
    auto cursor = session.cursor_encoder_indices.find(id);
    if (cursor == session.cursor_encoder_indices.end())
        return Err("Unknown source for cursor event");
    auto& sender = session.cursor_encoders[cursor->second].messages;
    switch (
        sender.try_send(encode::CursorEncoderRequest{encode::CursorEncoderRequest::Event{event}})) {
        case runtime::TrySend::Sent:
            return {};
        case runtime::TrySend::Full:
            log::warn(kRecordTarget, "Skipped cursor event for source {}", id);
            return {};
        case runtime::TrySend::Closed:
            break;
    }
    return Err(std::string(runtime::kChannelClosed));
}

void send_media_start_times(RecordingSession& session) {
    // A start time set again after a jump would send them again; the take's offsets are its
    // first sources' starts, so they go out once.
    if (session.offsets_sent) return;
    std::optional<double> earliest;
    std::map<std::string, double> starts;
    for (const auto& id : session.sources) {
        if (!session.media_ids.contains(id)) continue;
        auto start = session.start_times.find(id);
        if (start == session.start_times.end()) return;
        double s = time_seconds(start->second);
        starts[id] = s;
        if (!earliest || s < *earliest) earliest = s;
    }
    double latest = 0;
    for (const auto& [id, s] : starts) latest = std::max(latest, s - *earliest);
    session.offsets_sent = true;
    for (const auto& id : session.sources) {
        auto s = starts.find(id);
        if (s == starts.end()) continue;
        double offset = latest - (s->second - *earliest);
        log::info(kRecordTarget, "Sending media start time for source {} with offset {}", id,
                  secs(offset));
        app::MediaUpdate update{id, session.media_ids[id], offset, std::nullopt};
        // Never waits: a full queue hands the update to a task of its own.
        auto outcome = session.media_updates.try_send(update);
        if (outcome == runtime::TrySend::Sent) continue;
        if (outcome == runtime::TrySend::Closed) {
            log::error(kRecordTarget, "Failed to send media start time: {}",
                       runtime::kChannelClosed);
            continue;
        }
        runtime::spawn(send_media_start_time_task(session.media_updates, std::move(update)));
    }
}

Status send_synthetic_last_samples(RecordingSession& session, const FrameCache& cache) {
    const std::vector<std::string> ids = session.sources;
    for (const auto& id : ids) {
        if (!session.media_ids.contains(id)) continue;
        auto last_capture = session.last_capture_times.find(id);
        if (last_capture == session.last_capture_times.end()) continue;
        auto cached = cache.find(id);
        if (cached == cache.end()) continue;
        double elapsed = seconds_between(cached->second.second, now_of(session));
        auto t = time::add_duration_to_time(last_capture->second, duration_from_seconds(elapsed));
        if (!t.ok()) return std::move(t).error();
        auto frame = sample::retime_video_sample(cached->second.first, *t);
        auto end = session.end_times.find(id);
        if (end == session.end_times.end()) return Err("Unable to find last time for source");
        // The end lies after pause removal and t on the capture clock; they are compared as
        // they are, as the frames themselves were.
        if (time_seconds(end->second) >= time_seconds(*t)) continue;
        log::info(kRecordTarget,
                  "Sending synthetic last sample for source {} at {}. Last original sample start "
                  "time: {} with elapsed time {}",
                  id, secs(time_seconds(*t)), secs(time_seconds(last_capture->second)),
                  secs(elapsed));
        Status recorded = record_video_sample(session, id, std::move(frame));
        if (!recorded.ok()) return recorded;
    }
    return {};
}

void log_recording_session_metrics(const RecordingSession& session) {
    auto count = [](const std::map<std::string, std::uint64_t>& m, const std::string& id) {
        auto it = m.find(id);
        return it == m.end() ? std::uint64_t{0} : it->second;
    };
    log::info(kRecordTarget, "Recording session metrics:");
    for (const auto& id : session.sources) {
        if (!session.encoder_indices.contains(id)) continue;
        log::info(
            kRecordTarget, "- [{}] total: {}, paused: {}, out of order: {}, encoder skipped: {}",
            id, count(session.total_counts, id), count(session.paused_counts, id),
            count(session.out_of_order_counts, id), count(session.encoder_skipped_counts, id));
    }
}

}  // namespace velmora::service::local_capture
