#include "velmora/render/audio/frame.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "velmora/log/panic.hpp"

namespace velmora::render {

AudioFrame new_audio_frame(std::uint64_t samples, std::uint8_t channel_shift) {
    AudioFrame frame;
    frame.buffer = SampleBuffer<float>(static_cast<std::size_t>(samples << channel_shift));
    frame.samples = samples;
    frame.channels = static_cast<std::uint32_t>(channel_shift) + 1;
    return frame;
}

Result<AudioFrame> new_pool_audio_frame(const shared_pool::ProducerPool& pool,
                                        std::uint64_t samples, std::uint8_t channel_shift) {
    const std::uint64_t elements = samples << channel_shift;
    auto buffer = shared_pool::allocate_shared_buffer(pool, elements * sizeof(float));
    if (!buffer.ok()) return Err(std::move(buffer).error());
    auto bytes = buffer->bytes_mut();
    std::fill(bytes.begin(), bytes.end(), std::byte{0});
    AudioFrame frame;
    frame.buffer = SampleBuffer<float>(std::move(*buffer));
    frame.samples = samples;
    frame.channels = static_cast<std::uint32_t>(channel_shift) + 1;
    return frame;
}

Status AudioFrame::copy_from(const AudioFrame& source, std::uint64_t offset, std::uint64_t count) {
    if (source.channels != channels)
        return Err("Cannot copy audio frames with different channel counts");
    if (offset + count > frame_len())
        return Err("Cannot copy audio frame that exceeds the destination frame");
    if (source.frame_len() < count)
        return Err(
            fmt::format("Cannot copy audio frame that exceeds the source frame: self {} - "
                        "other: {}",
                        count, source.frame_len()));
    std::copy_n(source.buffer.values().begin(), count * channels,
                buffer.values().begin() + static_cast<std::ptrdiff_t>(offset * channels));
    return {};
}

Status AudioFrame::add(const AudioFrame& other) {
    if (other.channels != channels)
        return Err(
            fmt::format("Cannot add audio frames with different channel counts. Self {} "
                        "other {}",
                        channels, other.channels));
    if (other.samples != samples)
        return Err(
            fmt::format("Cannot add audio frames with different sample counts. Self {} "
                        "other {}",
                        samples, other.samples));
    auto mine = buffer.values();
    auto theirs = other.buffer.values();
    const std::size_t n = std::min(mine.size(), theirs.size());
    for (std::size_t i = 0; i < n; ++i) mine[i] += theirs[i];
    return {};
}

sample::AudioSampleChannelLayout TimedAudioFrame::channel_layout() const {
    if (frame_.channels == 1) return sample::mono_layout();
    if (frame_.channels == 2) return sample::stereo_layout();
    log::log_panic("Unsupported channel count");
    std::abort();
}

}  // namespace velmora::render
