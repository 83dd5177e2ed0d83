#include "velmora/playback/session.hpp"

#include <chrono>
#include <utility>

#include "velmora/log/log.hpp"
#include "velmora/runtime/co_try.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"

namespace velmora::playback {

namespace {

using namespace std::chrono_literals;

constexpr auto kTickPeriod = 5ms;
constexpr auto kTimeReportInterval = 50ms;
constexpr double kTimeReportStep = 0.001;

double seconds_between(runtime::TimePoint from, runtime::TimePoint to) {
    return std::chrono::duration<double>(to - from).count();
}

// A status event that tells the owner where the clock stands.
PlaybackEvent::Kind status_of(const ClockRunState& s) {
    switch (s.kind) {
        case ClockRunState::Kind::Running:
            return PlaybackEvent::Kind::Playing;
        case ClockRunState::Kind::Waiting:
            return s.resume ? PlaybackEvent::Kind::Playing : PlaybackEvent::Kind::Paused;
        case ClockRunState::Kind::Paused:
            break;
    }
    return PlaybackEvent::Kind::Paused;
}

runtime::Task<Status> handle_play(PlaybackSessionContext& c) {
    if (c.clock_state.kind == ClockRunState::Kind::Running) co_return Status{};
    c.clock_state = ClockRunState::waiting(true);
    CO_CHECK(send_playback_event(c, PlaybackEvent::of(PlaybackEvent::Kind::Playing)));
    co_return co_await emit_time_update(c, true);
}

runtime::Task<Status> handle_pause(PlaybackSessionContext& c) {
    if (c.clock_state.kind == ClockRunState::Kind::Running) {
        c.clock_base += seconds_between(c.clock_state.since, c.clock->now());
        c.clock_state = ClockRunState::paused();
    } else if (c.clock_state.kind == ClockRunState::Kind::Waiting && c.clock_state.resume) {
        // A pause right after a play (or a seek or lag while playing) must not let the clock
        // start once the output is buffered.
        c.clock_state.resume = false;
    } else {
        co_return Status{};
    }
    CO_CHECK(send_playback_event(c, PlaybackEvent::of(PlaybackEvent::Kind::Paused)));
    co_return co_await emit_time_update(c, true);
}

runtime::Task<Status> handle_seek(PlaybackSessionContext& c, double time) {
    if (c.ended_reported) {
        CO_CHECK(send_playback_event(c, PlaybackEvent::of(status_of(c.clock_state))));
    }
    bool resume = false;
    switch (c.clock_state.kind) {
        case ClockRunState::Kind::Paused:
            resume = false;
            break;
        case ClockRunState::Kind::Waiting:
            resume = c.clock_state.resume;
            break;
        case ClockRunState::Kind::Running:
            resume = true;
            break;
    }
    c.clock_base = time;
    c.clock_state = ClockRunState::waiting(resume);
    c.ended_reported = false;
    c.seek_id += 1;
    const SeekId id = c.seek_id;

    for (auto& entry : c.video_entries) {
        entry.last_frame.reset();
        if (entry.disconnected) continue;
        entry.ended = false;
        // A disconnected channel is no error here: the tick reports it.
        (void)entry.frames.discard_stale(id);
        if (auto done = co_await entry.participant->seek(false, time, id); !done.ok())
            co_return done;
        entry.last_buffer_request = c.clock->now();
    }
    for (auto& entry : c.audio_entries) {
        if (entry.disconnected) continue;
        if (auto reset = co_await entry.channel->reset_for_seek(id); !reset.ok()) {
            entry.disconnected = true;
            co_return reset;
        }
        if (auto done = co_await entry.participant->seek(true, time, id); !done.ok())
            co_return done;
    }
    if (auto sent = co_await emit_time_update(c, true); !sent.ok()) co_return sent;
    co_return co_await tick_playback_session(c);
}

}  // namespace

runtime::Task<Status> send_playback_event(PlaybackSessionContext& c, PlaybackEvent event) {
    auto sending = c.events_tx.send(std::move(event));
    co_return co_await std::move(sending);
}

double PlaybackSessionContext::current_time() const {
    if (clock_state.kind != ClockRunState::Kind::Running) return clock_base;
    return clock_base + seconds_between(clock_state.since, clock->now());
}

void coalesce_requests(std::deque<PlaybackRequest>& queue) {
    std::deque<PlaybackRequest> out;
    bool seek_seen = false, play_pause_seen = false;
    for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
        bool& seen = it->kind == PlaybackRequest::Kind::Seek ? seek_seen : play_pause_seen;
        if (seen) continue;
        seen = true;
        out.push_front(*it);
    }
    queue = std::move(out);
}

runtime::Task<Status> emit_time_update(PlaybackSessionContext& c, bool forced) {
    const auto now = c.clock->now();
    if (!forced && now - c.last_time_report < kTimeReportInterval) co_return Status{};
    const double t = c.current_time();
    if (!forced && std::abs(t - c.last_reported_time) < kTimeReportStep) co_return Status{};
    CO_CHECK(send_playback_event(c, PlaybackEvent::time_update(t)));
    c.last_reported_time = t;
    c.last_time_report = c.clock->now();
    co_return Status{};
}

runtime::Task<Status> handle_playback_request(PlaybackSessionContext& c, PlaybackRequest request) {
    switch (request.kind) {
        case PlaybackRequest::Kind::Play:
            co_return co_await handle_play(c);
        case PlaybackRequest::Kind::Pause:
            co_return co_await handle_pause(c);
        case PlaybackRequest::Kind::Seek:
            co_return co_await handle_seek(c, request.time);
    }
    co_return Status{};
}

runtime::Task<void> run_playback_session(std::unique_ptr<PlaybackSessionContext> context) {
    PlaybackSessionContext& c = *context;
    if (!c.request_rx) {
        auto sending = send_playback_event(
            c, PlaybackEvent::failure(Error("request_rx not found in context")));
        (void)co_await std::move(sending);
        co_return;
    }
    runtime::Receiver<PlaybackRequest> requests = std::move(*c.request_rx);
    c.request_rx.reset();
    runtime::Interval ticks(kTickPeriod, *c.clock);
    std::deque<PlaybackRequest> pending;
    auto take_queued = [&] {
        while (auto next = requests.try_recv()) pending.push_back(*next);
        coalesce_requests(pending);
    };

    for (;;) {
        Status outcome;
        take_queued();
        if (!pending.empty() && !c.cancel.is_cancelled()) {
            PlaybackRequest request = pending.front();
            pending.pop_front();
            outcome = co_await handle_playback_request(c, request);
        } else {
            auto next = co_await runtime::select(c.cancel.on_cancelled(), requests.on_recv(),
                                                 ticks.on_tick());
            if (next.index() == 0) {
                log::debug(kSessionLogTarget, "Playback session terminated");
                break;
            }
            if (next.index() == 1) {
                auto request = std::get<1>(std::move(next));
                if (!request) {
                    log::debug(kSessionLogTarget, "Playback request channel closed");
                    break;
                }
                pending.push_back(*request);
                take_queued();
                PlaybackRequest first = pending.front();
                pending.pop_front();
                outcome = co_await handle_playback_request(c, first);
            } else {
                outcome = co_await tick_playback_session(c);
            }
        }
        if (!outcome.ok()) {
            auto sending = send_playback_event(c, PlaybackEvent::failure(outcome.error()));
            Status sent = co_await std::move(sending);
            if (!sent.ok()) {
                log::error(kSessionLogTarget, "Failed to send error event to event channel: {}",
                           sent.error().message());
                break;
            }
        }
    }
}

PlaybackSession::PlaybackSession(std::optional<audio_sink::AudioSink> sink,
                                 runtime::CancellationToken cancel,
                                 runtime::Sender<PlaybackRequest> requests,
                                 runtime::Receiver<PlaybackEvent> events)
    : sink_(std::move(sink)),
      cancel_(std::move(cancel)),
      requests_(std::move(requests)),
      events_(std::move(events)) {}

PlaybackSession::~PlaybackSession() {
    if (requests_) cancel_.cancel();
}

void PlaybackSession::queue(PlaybackRequest request, const char* what) const {
    switch (requests_.try_send(std::move(request))) {
        case runtime::TrySend::Sent:
            return;
        case runtime::TrySend::Full:
            log::error(kSessionLogTarget, "Playback session channel is full, cannot {}", what);
            return;
        case runtime::TrySend::Closed:
            log::error(kSessionLogTarget, "Playback session closed, cannot {}", what);
            return;
    }
}

void PlaybackSession::play() const {
    queue(PlaybackRequest::play(), "play");
}
void PlaybackSession::pause() const {
    queue(PlaybackRequest::pause(), "pause");
}
void PlaybackSession::seek(double time) const {
    queue(PlaybackRequest::seek(time), "seek");
}

Result<runtime::Receiver<PlaybackEvent>> PlaybackSession::take_events() {
    if (!events_) return Err("events already taken");
    auto out = std::move(*events_);
    events_.reset();
    return out;
}

runtime::Task<Result<ConnectedSession>> connect_playback_session(
    std::vector<VideoParticipantPtr> video_participants,
    std::vector<AudioParticipantPtr> audio_participants, std::int32_t loop_setting,
    runtime::Clock& clock) {
    auto context = std::make_unique<PlaybackSessionContext>(clock);
    auto events = runtime::channel<PlaybackEvent>(kEventCapacity);
    auto requests = runtime::channel<PlaybackRequest>(kRequestCapacity);
    for (auto& participant : video_participants) {
        auto frames = playback_channel<VideoChannelMessage>(kVideoChannelCapacity);
        auto urgent = playback_channel<VideoChannelMessage>(kVideoChannelCapacity);
        auto connecting =
            participant->connect_video(std::move(frames.sender), std::move(urgent.sender));
        Status connected = co_await std::move(connecting);
        if (!connected.ok()) co_return std::move(connected).error();
        VideoParticipantEntry entry;
        entry.frames = std::move(frames.receiver);
        entry.urgent_frames = std::move(urgent.receiver);
        entry.participant = participant;
        context->video_entries.push_back(std::move(entry));
    }
    auto mixer = new_audio_mixer();
    for (auto& participant : audio_participants) {
        auto samples = playback_channel<AudioChannelMessage>(kAudioChannelCapacity);
        auto connecting = participant->connect_audio(std::move(samples.sender));
        Status connected = co_await std::move(connecting);
        if (!connected.ok()) co_return std::move(connected).error();
        auto channel = new_audio_channel(std::move(samples.receiver), kAudioChannelCapacity, clock);
        auto adding = mixer->add_audio_channel(participant->name(), channel);
        co_await std::move(adding);
        context->audio_entries.push_back({participant, channel, false});
    }
    context->last_time_report = clock.now();
    context->events_tx = std::move(events.sender);
    context->request_rx = std::move(requests.receiver);
    context->loop_setting = loop_setting;
    co_return ConnectedSession{std::move(context), std::move(mixer), std::move(requests.sender),
                               std::move(events.receiver)};
}

runtime::Task<Result<PlaybackSession>> create_playback_session(
    std::vector<VideoParticipantPtr> video_participants,
    std::vector<AudioParticipantPtr> audio_participants,
    std::optional<std::string> audio_output_device_override, std::int32_t loop_setting,
    audio_sink::AudioHost& host, runtime::Clock& clock) {
    auto connecting = connect_playback_session(std::move(video_participants),
                                               std::move(audio_participants), loop_setting, clock);
    auto connected = co_await std::move(connecting);
    if (!connected.ok()) co_return std::move(connected).error();
    auto sink = audio_sink::create_audio_sink(host, std::move(audio_output_device_override),
                                              connected->mixer);
    if (!sink.ok()) co_return std::move(sink).error();
    runtime::CancellationToken cancel = connected->context->cancel;
    runtime::spawn(run_playback_session(std::move(connected->context)));
    co_return PlaybackSession(std::move(*sink), std::move(cancel), std::move(connected->requests),
                              std::move(connected->events));
}

}  // namespace velmora::playback
