#pragma once

// The audio side's frames: interleaved 32-bit floats of one or two channels, and the timed
// frame the audio renderer hands out as an `AudioSample`.

#include <cstdint>
#include <memory>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/render/allocator.hpp"
#include "velmora/sample/sample.hpp"

namespace velmora::render {

struct AudioFrame {
    SampleBuffer<float> buffer{0};
    std::uint64_t samples = 0;
    std::uint32_t channels = 1;

    // Frames in the buffer (elements / channels).
    std::uint64_t frame_len() const { return buffer.size() / channels; }
    // `count` frames from the start of `source` to frame `offset` of this frame.
    Status copy_from(const AudioFrame& source, std::uint64_t offset, std::uint64_t count);
    // Adds every element of `other` to this frame's element at the same index.
    Status add(const AudioFrame& other);
};

// `samples` frames of 1 << shift channels, all zero.
AudioFrame new_audio_frame(std::uint64_t samples, std::uint8_t channel_shift);
// The same in a buffer of the shared-memory pool (zeroed: a reused buffer keeps old values).
Result<AudioFrame> new_pool_audio_frame(const shared_pool::ProducerPool& pool,
                                        std::uint64_t samples, std::uint8_t channel_shift);

// A rendered block: its frame, where it starts (value = first frame, timescale = rate).
class TimedAudioFrame final : public sample::AudioSample {
public:
    TimedAudioFrame(AudioFrame frame, sample::Time time, std::uint32_t sample_rate)
        : frame_(std::move(frame)), time_(time), sample_rate_(sample_rate) {}
    std::uint32_t sample_rate() const override { return sample_rate_; }
    sample::AudioSampleChannelLayout channel_layout() const override;
    sample::Time time() const override { return time_; }
    std::uint64_t samples() const override { return frame_.samples; }
    std::unique_ptr<sample::AudioSampleData> data() const override {
        return std::make_unique<sample::OwnedAudioSampleData>(frame_.buffer.values());
    }
    const AudioFrame& frame() const { return frame_; }

private:
    AudioFrame frame_;
    sample::Time time_;
    std::uint32_t sample_rate_;
};

}  // namespace velmora::render
