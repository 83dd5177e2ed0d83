#pragma once

// The last link of the audio graph: scales what its upstream delivers by the segment's volume.

#include "velmora/audio_filter/source.hpp"

namespace velmora::audio_filter_volume {

class VolumeAudioFilter final : public audio_filter::AudioSource {
public:
    explicit VolumeAudioFilter(audio_filter::AudioSourcePtr upstream)
        : upstream_(std::move(upstream)) {}

    // gain = 10^(volume / 10) in single precision; no ramp, the new gain applies from the next
    // read.
    void set_volume(float volume);
    float gain();

    Status seek(std::int64_t position) override { return upstream_->seek(position); }
    // The upstream's result unchanged; delivered samples are scaled unless the gain lies
    // strictly inside 0.999..1.001. No clamping.
    audio_filter::AudioReadResult read(std::uint64_t channel_count,
                                       std::span<float> buffer) override;

private:
    audio_filter::AudioSourcePtr upstream_;
    audio_filter::BorrowFlag borrow_;
    float gain_ = 1.0f;
};

}  // namespace velmora::audio_filter_volume
