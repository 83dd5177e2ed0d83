#pragma once

// One audio participant's channel as the audio output sees it: chunks are handed out only when
// their time has come by a copy of the session clock. Shared between the session's task, which
// takes the lock asynchronously, and the audio output's thread, which takes it by blocking.

#include <cstddef>
#include <memory>
#include <optional>

#include "velmora/base/result.hpp"
#include "velmora/playback/channel.hpp"
#include "velmora/runtime/sync.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/sample/sample.hpp"

namespace velmora::playback {

using AudioChannelMessage = AudioSourceMessage;

// A chunk is handed out from this far behind the clock ...
inline constexpr double kAudioLateWindow = 0.01;
// ... up to this far ahead of it (both ends included).
inline constexpr double kAudioEarlyWindow = 0.08;

struct AudioChannelState {
    PeekableReceiver<AudioChannelMessage> receiver;
    // The session clock's snapshot: at `clock_start` it read `clock_base` and ran if `playing`.
    runtime::TimePoint clock_start{};
    double clock_base = 0.0;
    bool playing = false;
    std::size_t capacity = 0;
    // Time of the last chunk looked at minus the clock then (positive: audio ahead).
    double sync_delta = 0.0;
    SeekId seek_id = 0;
    bool ended = false;

    // Fewer than capacity / 2 values buffered (the held one counted) and not ended.
    bool needs_samples() const;
    // The clock at `now`, extrapolated from the snapshot.
    double clock_at(runtime::TimePoint now) const;
    // Clears `ended`, takes the new seek id and drops queued values of other seek ids.
    Status reset_for_seek(SeekId new_seek_id);
    // The due chunk at `now`, or nothing (not playing, ended, empty, or the head is early);
    // late chunks and values of other seek ids are dropped on the way.
    Result<std::optional<sample::AudioSamplePtr>> next_sample(runtime::TimePoint now);
};

class AudioChannel {
public:
    AudioChannel(PeekableReceiver<AudioChannelMessage> receiver, std::size_t capacity,
                 runtime::Clock& clock = runtime::steady_clock());

    // The session's side; each awaits the lock.
    runtime::Task<bool> needs_samples();
    runtime::Task<void> set_clock_reference(runtime::TimePoint instant, double time, bool playing);
    runtime::Task<bool> ended();
    runtime::Task<Status> reset_for_seek(SeekId seek_id);

    // Never waits: 0 while the lock is held elsewhere.
    double sync_delta();

    // The audio output's take of the next due chunk; blocks on the lock, so never call it from
    // a thread of the asynchronous run time. "channel disconnected" once every sender is gone
    // and nothing is left.
    Result<std::optional<sample::AudioSamplePtr>> next_sample();

    runtime::Mutex<AudioChannelState>& state() { return state_; }
    runtime::Clock& clock() { return clock_; }

private:
    runtime::Clock& clock_;
    runtime::Mutex<AudioChannelState> state_;
};

using AudioChannelPtr = std::shared_ptr<AudioChannel>;

inline AudioChannelPtr new_audio_channel(PeekableReceiver<AudioChannelMessage> receiver,
                                         std::size_t capacity = kAudioChannelCapacity,
                                         runtime::Clock& clock = runtime::steady_clock()) {
    return std::make_shared<AudioChannel>(std::move(receiver), capacity, clock);
}

}  // namespace velmora::playback
