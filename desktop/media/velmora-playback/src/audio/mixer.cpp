#include "velmora/playback/audio/mixer.hpp"

namespace velmora::playback {

runtime::Task<void> AudioMixer::add_audio_channel(std::string name, AudioChannelPtr channel) {
    auto inputs = co_await inputs_.lock();
    inputs->push_back({std::move(name), std::move(channel)});
}

Result<std::optional<sample::AudioSamplePtr>> AudioMixer::next_sample() {
    auto inputs = inputs_.blocking_lock();
    if (inputs->empty()) return std::optional<sample::AudioSamplePtr>();
    return inputs->front().channel->next_sample();
}

}  // namespace velmora::playback
