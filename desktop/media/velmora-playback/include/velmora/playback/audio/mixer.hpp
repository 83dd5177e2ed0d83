#pragma once

// The audio sink's source: the session's audio channels as named inputs. Only the first input
// is read; chunks pass through unchanged and the sink's resampler converts them.

#include <string>
#include <vector>

#include "velmora/audio_sink/provider.hpp"
#include "velmora/playback/audio/channel.hpp"

namespace velmora::playback {

struct MixerInput {
    std::string name;
    AudioChannelPtr channel;
};

class AudioMixer final : public audio_sink::AudioSinkProvider {
public:
    // Session creation, once per audio participant, in participant order.
    runtime::Task<void> add_audio_channel(std::string name, AudioChannelPtr channel);

    // On the audio output's thread: blocks on the input list, then (holding it) on the first
    // channel's lock. No input: no chunk.
    Result<std::optional<sample::AudioSamplePtr>> next_sample() override;

private:
    runtime::Mutex<std::vector<MixerInput>> inputs_;
};

inline std::shared_ptr<AudioMixer> new_audio_mixer() {
    return std::make_shared<AudioMixer>();
}

}  // namespace velmora::playback
