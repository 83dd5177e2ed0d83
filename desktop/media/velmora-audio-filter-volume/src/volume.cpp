#include "velmora/audio_filter_volume/volume.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::audio_filter_volume {

using audio_filter::AudioReadResult;
using audio_filter::BorrowFlag;

void VolumeAudioFilter::set_volume(float volume) {
    BorrowFlag::Exclusive guard(borrow_);
    gain_ = std::pow(10.0f, volume / 10.0f);
}

float VolumeAudioFilter::gain() {
    BorrowFlag::Shared guard(borrow_);
    return gain_;
}

AudioReadResult VolumeAudioFilter::read(std::uint64_t channel_count, std::span<float> buffer) {
    AudioReadResult result = upstream_->read(channel_count, buffer);
    if (!result.is_data()) return result;
    const float g = gain();
    if (g <= 0.999f || g >= 1.001f) {
        const std::size_t count =
            std::min<std::size_t>(buffer.size(), result.frames * channel_count);
        for (std::size_t i = 0; i < count; ++i) buffer[i] *= g;
    }
    return result;
}

}  // namespace velmora::audio_filter_volume
