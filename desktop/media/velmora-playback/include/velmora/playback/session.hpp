#pragma once

// A playback session: paces a set of participants (renderers, decoders) against one clock and
// turns what they produce into events for its owner. Video frames leave as events; audio leaves
// through the audio sink, which pulls from the session's mixer in step with the clock reference
// the session keeps in every audio channel.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/audio_sink/host.hpp"
#include "velmora/audio_sink/sink.hpp"
#include "velmora/base/result.hpp"
#include "velmora/playback/audio/channel.hpp"
#include "velmora/playback/audio/mixer.hpp"
#include "velmora/playback/channel.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/sample/sample.hpp"

namespace velmora::playback {

inline constexpr const char* kSessionLogTarget = "velmora_playback::session";
inline constexpr std::size_t kRequestCapacity = 4;
inline constexpr std::size_t kEventCapacity = 16;

using VideoChannelMessage = VideoSourceMessage;

struct PlaybackRequest {
    enum class Kind : std::uint8_t { Play, Pause, Seek };
    Kind kind = Kind::Play;
    double time = 0.0;  // Seek only

    static PlaybackRequest play() { return {Kind::Play, 0.0}; }
    static PlaybackRequest pause() { return {Kind::Pause, 0.0}; }
    static PlaybackRequest seek(double time) { return {Kind::Seek, time}; }
    bool operator==(const PlaybackRequest&) const = default;
};

struct PlaybackEvent {
    enum class Kind : std::uint8_t { Playing, Paused, Ended, VideoFrame, TimeUpdate, Error };
    Kind kind = Kind::Playing;
    // VideoFrame: the participant's name, the frame and what came with it (untouched here).
    std::string source;
    sample::VideoSamplePtr frame;
    std::shared_ptr<const void> metadata;
    // TimeUpdate
    double time = 0.0;
    // Error
    std::optional<Error> error;

    static PlaybackEvent of(Kind kind) { return PlaybackEvent{kind, {}, {}, {}, 0.0, {}}; }
    static PlaybackEvent time_update(double time) {
        PlaybackEvent e = of(Kind::TimeUpdate);
        e.time = time;
        return e;
    }
    static PlaybackEvent failure(Error error) {
        PlaybackEvent e = of(Kind::Error);
        e.error = std::move(error);
        return e;
    }
};

// What produces media for a session. `audio` tells the two sides of an object that takes part
// as both a video and an audio participant apart.
class PlaybackParticipant {
public:
    virtual ~PlaybackParticipant() = default;
    virtual std::string name() const = 0;
    // Drop what is pending and produce from `time` on, stamping everything with `seek_id`.
    virtual runtime::Task<Status> seek(bool audio, double time, SeekId seek_id) = 0;
    // Produce more, for the playback position `time` onward.
    virtual runtime::Task<Status> render(bool audio, double time) = 0;
};

class VideoPlaybackParticipant : public virtual PlaybackParticipant {
public:
    // `urgent_frames` carries frames to show at once, whatever their time.
    virtual runtime::Task<Status> connect_video(
        ChannelSender<VideoChannelMessage> frames,
        ChannelSender<VideoChannelMessage> urgent_frames) = 0;
};

class AudioPlaybackParticipant : public virtual PlaybackParticipant {
public:
    virtual runtime::Task<Status> connect_audio(ChannelSender<AudioChannelMessage> samples) = 0;
};

using VideoParticipantPtr = std::shared_ptr<VideoPlaybackParticipant>;
using AudioParticipantPtr = std::shared_ptr<AudioPlaybackParticipant>;

// The clock: `Running` since an instant, `Paused`, or `Waiting` until the participants have
// buffered enough, then running if `resume` is set.
struct ClockRunState {
    enum class Kind : std::uint8_t { Running, Paused, Waiting };
    Kind kind = Kind::Paused;
    runtime::TimePoint since{};
    bool resume = false;

    static ClockRunState running(runtime::TimePoint since) { return {Kind::Running, since, false}; }
    static ClockRunState paused() { return {Kind::Paused, {}, false}; }
    static ClockRunState waiting(bool resume) { return {Kind::Waiting, {}, resume}; }
};

struct LastFrame {
    double time = 0.0;
    SeekId seek_id = 0;
};

struct VideoParticipantEntry {
    std::optional<LastFrame> last_frame;
    PeekableReceiver<VideoChannelMessage> frames;
    PeekableReceiver<VideoChannelMessage> urgent_frames;
    // When the session last completed a seek of this participant.
    std::optional<runtime::TimePoint> last_buffer_request;
    VideoParticipantPtr participant;
    bool ended = false;
    // Its channels were found disconnected: reported once, then counted as ended for good.
    bool disconnected = false;
};

struct AudioParticipantEntry {
    AudioParticipantPtr participant;
    AudioChannelPtr channel;
    bool disconnected = false;
};

// The loop's state.
struct PlaybackSessionContext {
    explicit PlaybackSessionContext(runtime::Clock& clock) : clock(&clock) {}

    runtime::Clock* clock;
    std::vector<VideoParticipantEntry> video_entries;
    std::vector<AudioParticipantEntry> audio_entries;
    runtime::TimePoint last_time_report{};
    ClockRunState clock_state;
    runtime::CancellationToken cancel;
    runtime::Sender<PlaybackEvent> events_tx;
    std::optional<runtime::Receiver<PlaybackRequest>> request_rx;
    double clock_base = 0.0;
    double last_reported_time = -1.0;
    // Kept for the loop; nothing reads it yet.
    std::int32_t loop_setting = 0;
    SeekId seek_id = 0;
    bool ended_reported = false;

    // The clock's reading: the base, plus the time since the start while running.
    double current_time() const;
};

// The owner's handle. Destroying it cancels the loop; the sink goes with it.
class PlaybackSession {
public:
    PlaybackSession(std::optional<audio_sink::AudioSink> sink, runtime::CancellationToken cancel,
                    runtime::Sender<PlaybackRequest> requests,
                    runtime::Receiver<PlaybackEvent> events);
    PlaybackSession(PlaybackSession&&) = default;
    PlaybackSession& operator=(PlaybackSession&&) = default;
    ~PlaybackSession();

    // Queue a request without waiting; a full or closed channel is logged and the request lost.
    void play() const;
    void pause() const;
    void seek(double time) const;
    // The events; once ("events already taken" after).
    Result<runtime::Receiver<PlaybackEvent>> take_events();

private:
    void queue(PlaybackRequest request, const char* what) const;

    std::optional<audio_sink::AudioSink> sink_;
    runtime::CancellationToken cancel_;
    runtime::Sender<PlaybackRequest> requests_;
    std::optional<runtime::Receiver<PlaybackEvent>> events_;
};

// The participants connected and the context built (clock paused at 0, no loop yet), with the
// mixer over the audio channels. Fails with the first participant's connect error.
struct ConnectedSession {
    std::unique_ptr<PlaybackSessionContext> context;
    std::shared_ptr<AudioMixer> mixer;
    runtime::Sender<PlaybackRequest> requests;
    runtime::Receiver<PlaybackEvent> events;
};
runtime::Task<Result<ConnectedSession>> connect_playback_session(
    std::vector<VideoParticipantPtr> video_participants,
    std::vector<AudioParticipantPtr> audio_participants, std::int32_t loop_setting,
    runtime::Clock& clock = runtime::steady_clock());

// Connects the participants, opens the audio sink on `host` over the mixer and starts the loop
// as a detached task. Both services pass 30 as `loop_setting`.
runtime::Task<Result<PlaybackSession>> create_playback_session(
    std::vector<VideoParticipantPtr> video_participants,
    std::vector<AudioParticipantPtr> audio_participants,
    std::optional<std::string> audio_output_device_override, std::int32_t loop_setting,
    audio_sink::AudioHost& host, runtime::Clock& clock = runtime::steady_clock());

// The loop: requests, a 5 ms tick, until cancelled or every request sender is gone.
runtime::Task<void> run_playback_session(std::unique_ptr<PlaybackSessionContext> context);

// Of the pending requests, the newest play-or-pause and the newest seek survive, in order.
void coalesce_requests(std::deque<PlaybackRequest>& queue);

// One request, as the loop handles it.
runtime::Task<Status> handle_playback_request(PlaybackSessionContext& context,
                                              PlaybackRequest request);

// One pacing step: end detection, clock references, urgent frames, output requests, waiting for
// output, frame choice and the time report.
runtime::Task<Status> tick_playback_session(PlaybackSessionContext& context);

// An event to the owner, waiting for a free slot.
runtime::Task<Status> send_playback_event(PlaybackSessionContext& context, PlaybackEvent event);

// The time report: at most every 50 ms and only after a move of 0.001 s, unless forced.
runtime::Task<Status> emit_time_update(PlaybackSessionContext& context, bool forced);

// A participant's delivery: waits for a free slot; "failed to send value on channel: ..." once
// the session is gone.
template <typename T>
runtime::Task<Status> await_send_playback_channel_value(const ChannelSender<T>& sender, T value) {
    return sender.send(std::move(value));
}

}  // namespace velmora::playback
