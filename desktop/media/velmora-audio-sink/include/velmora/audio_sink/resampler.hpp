#pragma once

// Converts the provider's chunks (any rate and layout of the first chunk) into the device's
// rate and channel count, as 32-bit floats in blocks of 1024 frames.

#include <cstdint>
#include <memory>
#include <span>

#include "velmora/audio_sink/provider.hpp"

namespace velmora::audio_sink {

class AudioSinkResampler {
public:
    AudioSinkResampler(std::uint32_t device_sample_rate, std::uint16_t device_channels,
                       AudioSinkProviderPtr provider);
    ~AudioSinkResampler();
    AudioSinkResampler(AudioSinkResampler&&) noexcept;
    AudioSinkResampler& operator=(AudioSinkResampler&&) noexcept;

    // Fills `buffer` from the front; fewer floats than asked only when the provider had no
    // chunk. The converter is built from the first chunk and kept for the stream's life.
    Result<std::size_t> read_samples(std::span<float> buffer);

    bool has_converter() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::audio_sink
