#include "velmora/playback/audio/channel.hpp"

#include <chrono>

namespace velmora::playback {

bool AudioChannelState::needs_samples() const {
    return receiver.buffered() < capacity / 2 && !ended;
}

double AudioChannelState::clock_at(runtime::TimePoint now) const {
    if (!playing || now <= clock_start) return clock_base;
    return clock_base + std::chrono::duration<double>(now - clock_start).count();
}

Status AudioChannelState::reset_for_seek(SeekId new_seek_id) {
    ended = false;
    seek_id = new_seek_id;
    return receiver.discard_stale(seek_id);
}

Result<std::optional<sample::AudioSamplePtr>> AudioChannelState::next_sample(
    runtime::TimePoint now) {
    using Out = std::optional<sample::AudioSamplePtr>;
    if (ended || !playing) return Out();
    const double clock = clock_at(now);
    for (;;) {
        auto head = receiver.peek();
        if (!head) return Err(std::move(head).error());
        if (!*head) return Out();
        const AudioChannelMessage& message = **head;
        if (message.seek_id != seek_id) {
            receiver.drop_held();
            continue;
        }
        if (message.is_end()) {
            ended = true;  // the end stays held until the next seek
            return Out();
        }
        const auto time = message.sample->time();
        const double t = static_cast<double>(time.value) / static_cast<double>(time.timescale);
        sync_delta = t - clock;
        if (t > clock + kAudioEarlyWindow) return Out();
        if (t >= clock - kAudioLateWindow) {
            auto taken = receiver.take();
            return Out((*taken)->sample);
        }
        receiver.drop_held();
    }
}

AudioChannel::AudioChannel(PeekableReceiver<AudioChannelMessage> receiver, std::size_t capacity,
                           runtime::Clock& clock)
    : clock_(clock) {
    auto state = state_.try_lock();
    (*state)->receiver = std::move(receiver);
    (*state)->clock_start = clock.now();
    (*state)->capacity = capacity;
}

runtime::Task<bool> AudioChannel::needs_samples() {
    auto state = co_await state_.lock();
    co_return state->needs_samples();
}

runtime::Task<void> AudioChannel::set_clock_reference(runtime::TimePoint instant, double time,
                                                      bool playing) {
    auto state = co_await state_.lock();
    state->clock_start = instant;
    state->clock_base = time;
    state->playing = playing;
}

runtime::Task<bool> AudioChannel::ended() {
    auto state = co_await state_.lock();
    co_return state->ended;
}

runtime::Task<Status> AudioChannel::reset_for_seek(SeekId seek_id) {
    auto state = co_await state_.lock();
    co_return state->reset_for_seek(seek_id);
}

double AudioChannel::sync_delta() {
    auto state = state_.try_lock();
    return state ? (*state)->sync_delta : 0.0;
}

Result<std::optional<sample::AudioSamplePtr>> AudioChannel::next_sample() {
    auto state = state_.blocking_lock();
    return state->next_sample(clock_.now());
}

}  // namespace velmora::playback
