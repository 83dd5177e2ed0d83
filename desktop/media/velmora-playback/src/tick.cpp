// The tick: the one step in which a session paces its participants and chooses what to show.

#include <chrono>
#include <cmath>

#include "velmora/log/log.hpp"
#include "velmora/playback/session.hpp"
#include "velmora/runtime/co_try.hpp"

namespace velmora::playback {

namespace {

using namespace std::chrono_literals;

// A frame is shown from this far before the sync time to this far after it (both included).
constexpr double kFrameWindow = 0.01;
// Sync deltas from this magnitude on are not trusted.
constexpr double kMaxSyncDelta = 0.5;
// Output is requested while a video channel holds this many values or fewer.
constexpr std::size_t kVideoRefillLevel = 15;
// A waiting clock starts once every video channel holds more than this.
constexpr std::size_t kVideoReadyLevel = 2;
// After a seek while the clock stands, the participant is already producing from the seek time.
constexpr auto kRecentSeek = 200ms;

double frame_seconds(const sample::VideoSamplePtr& frame) {
    const auto t = frame->time();
    return static_cast<double>(t.value) / static_cast<double>(t.timescale);
}

// A participant whose channels have gone is reported once (the error) and then counts as ended.
Status disconnect(VideoParticipantEntry& entry, Error error) {
    entry.disconnected = true;
    entry.ended = true;
    return Err(std::move(error));
}

runtime::Task<Result<bool>> audio_needs_samples(AudioParticipantEntry& entry) {
    auto state = co_await entry.channel->state().lock();
    if (auto head = state->receiver.peek(); !head.ok()) {
        entry.disconnected = true;
        co_return std::move(head).error();
    }
    co_return state->needs_samples();
}

}  // namespace

runtime::Task<Status> tick_playback_session(PlaybackSessionContext& c) {
    // 1. The end: every video participant and every audio channel has ended.
    bool all_ended = true;
    for (const auto& entry : c.video_entries) all_ended = all_ended && entry.ended;
    for (auto& entry : c.audio_entries) {
        if (!all_ended) break;
        all_ended = entry.disconnected || co_await entry.channel->ended();
    }
    if (all_ended) {
        if (!c.ended_reported) {
            CO_CHECK(send_playback_event(c, PlaybackEvent::of(PlaybackEvent::Kind::Ended)));
            // Stopped where it stands, as a pause would.
            c.clock_base = c.current_time();
            c.clock_state = ClockRunState::paused();
            c.ended_reported = true;
        }
        co_return Status{};
    }

    // 2. The main time, and the audio channels' copy of the clock.
    const auto now = c.clock->now();
    const double main_time = c.current_time();
    const bool running = c.clock_state.kind == ClockRunState::Kind::Running;
    for (auto& entry : c.audio_entries)
        co_await entry.channel->set_clock_reference(now, main_time, running);

    // 3. Urgent frames: only the newest, whatever its time or seek.
    for (auto& entry : c.video_entries) {
        if (entry.disconnected) continue;
        auto drained = entry.urgent_frames.drain();
        if (!drained.ok()) co_return disconnect(entry, std::move(drained).error());
        if (drained->empty() || drained->back().is_end()) continue;
        auto& last = drained->back();
        PlaybackEvent event = PlaybackEvent::of(PlaybackEvent::Kind::VideoFrame);
        event.source = entry.participant->name();
        event.frame = std::move(last.frame);
        event.metadata = std::move(last.layers);
        CO_CHECK(send_playback_event(c, std::move(event)));
    }

    // 4. The sync time: where the sound being played stands.
    double sync_time = main_time;
    if (!c.audio_entries.empty()) {
        const double delta = c.audio_entries.front().channel->sync_delta();
        if (std::abs(delta) < kMaxSyncDelta) {
            sync_time = main_time + delta;
        } else {
            log::warn(kSessionLogTarget,
                      "Audio sync delta is too large, using main clock instead: {}", delta);
        }
    }

    // 5. Video output requests.
    const bool resuming =
        running || (c.clock_state.kind == ClockRunState::Kind::Waiting && c.clock_state.resume);
    for (auto& entry : c.video_entries) {
        if (entry.ended) continue;
        if (auto stale = entry.frames.discard_stale(c.seek_id); !stale.ok())
            co_return disconnect(entry, std::move(stale).error());
        if (entry.frames.buffered() > kVideoRefillLevel) continue;
        const bool recent =
            entry.last_buffer_request && now - *entry.last_buffer_request < kRecentSeek;
        if (resuming || !recent) {
            if (auto done = co_await entry.participant->render(false, sync_time); !done.ok())
                co_return done;
        } else {
            log::trace(kSessionLogTarget,
                       "Skipping buffer request for video source {}, as seek is recent",
                       entry.participant->name());
        }
    }

    // 6. Audio output requests.
    for (auto& entry : c.audio_entries) {
        if (entry.disconnected) continue;
        auto needs = co_await audio_needs_samples(entry);
        if (!needs.ok()) co_return std::move(needs).error();
        if (*needs) {
            if (auto done = co_await entry.participant->render(true, main_time); !done.ok())
                co_return done;
        }
    }

    // 7. A waiting clock starts (or settles as paused) once everyone has output buffered.
    if (c.clock_state.kind == ClockRunState::Kind::Waiting) {
        bool ready = true;
        for (auto& entry : c.video_entries) {
            if (entry.ended || entry.frames.buffered() > kVideoReadyLevel) continue;
            // A seek near the end leaves fewer values than that for good: the last frames and
            // the end. Waiting for more would wait forever.
            const bool holds_end = entry.frames.any_waiting(
                [&](const VideoChannelMessage& m) { return m.is_end() && m.seek_id == c.seek_id; });
            if (!holds_end) ready = false;
        }
        for (auto& entry : c.audio_entries) {
            if (!ready) break;
            if (entry.disconnected) continue;
            auto needs = co_await audio_needs_samples(entry);
            if (!needs.ok()) co_return std::move(needs).error();
            if (*needs) ready = false;
        }
        if (!ready) {
            log::trace(kSessionLogTarget, "Waiting for samples...");
            co_return Status{};
        }
        c.clock_state =
            c.clock_state.resume ? ClockRunState::running(c.clock->now()) : ClockRunState::paused();
    }

    // 8. Frame choice: at most one frame per participant; frames behind the sync time are dropped.
    for (auto& entry : c.video_entries) {
        if (entry.disconnected) continue;
        if (entry.last_frame && entry.last_frame->time >= sync_time - kFrameWindow &&
            entry.last_frame->seek_id == c.seek_id)
            continue;
        for (;;) {
            auto head = entry.frames.peek();
            if (!head.ok() || !*head) {
                if (c.clock_state.kind == ClockRunState::Kind::Running && !entry.ended) {
                    log::debug(kSessionLogTarget,
                               "Video source is lagging, waiting for samples... {}", entry.ended);
                    c.clock_base = main_time;
                    c.clock_state = ClockRunState::waiting(true);
                }
                break;
            }
            const VideoChannelMessage& message = **head;
            if (message.is_end()) {
                if (message.seek_id == c.seek_id) entry.ended = true;
                entry.frames.drop_held();
                continue;
            }
            if (message.seek_id != c.seek_id) {
                entry.frames.drop_held();
                continue;
            }
            const double t = frame_seconds(message.frame);
            if (t < sync_time - kFrameWindow) {
                entry.frames.drop_held();
                continue;
            }
            if (t > sync_time + kFrameWindow) break;
            entry.last_frame = LastFrame{t, message.seek_id};
            PlaybackEvent event = PlaybackEvent::of(PlaybackEvent::Kind::VideoFrame);
            event.source = entry.participant->name();
            event.frame = message.frame;
            event.metadata = message.layers;
            entry.frames.drop_held();
            CO_CHECK(send_playback_event(c, std::move(event)));
            break;
        }
    }

    // 9.
    co_return co_await emit_time_update(c, false);
}

}  // namespace velmora::playback
