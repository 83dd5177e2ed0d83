#include "velmora/audio_filter_noise_cancelling/nnnoiseless/mod.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace velmora::audio_filter_noise_cancelling::nnnoiseless {

FrameDenoiser::FrameDenoiser(NoiseModel model) : network_(std::move(model)), scratch_(kFreqBins) {}

float FrameDenoiser::denoise_frame(std::span<float> output, std::span<const float> input) {
    if (input.size() != kFrameSize) {
        std::fputs("assertion failed: input.len() == FRAME_SIZE\n", stderr);
        std::abort();
    }
    auto& buf = analysis_.pitch_buffer;
    std::copy(buf.begin() + kFrameSize, buf.end(), buf.begin());

    // High-pass (1 - 2z^-1 + z^-2) / (1 - 1.99599 z^-1 + 0.996 z^-2), in double precision from
    // single-precision memories.
    const double a1 = static_cast<double>(1.99599f), a2 = static_cast<double>(0.996f);
    auto& mem = analysis_.highpass_memory;
    float* out = buf.data() + kPitchBufferSize - kFrameSize;
    for (std::size_t n = 0; n < kFrameSize; ++n) {
        const double x = input[n];
        const double y = x + static_cast<double>(mem[0]);
        mem[0] = static_cast<float>(static_cast<double>(mem[1]) - 2.0 * x + a1 * y);
        mem[1] = static_cast<float>(x - a2 * y);
        out[n] = static_cast<float>(y);
    }

    const bool silent = analysis_.extract_frame_features();
    float voice = 0.0f;
    if (!silent) {
        std::array<float, kBandCount> gains{};
        network_.run(gains, std::span(&voice, 1), analysis_.features);
        analysis_.apply_pitch_enhancement(gains);
        for (std::size_t i = 0; i < kBandCount; ++i) {
            const float floor = 0.6f * previous_gains_[i];
            if (!(gains[i] >= floor)) gains[i] = floor;  // a NaN gain takes the floor too
            previous_gains_[i] = gains[i];
        }
        std::array<float, kFreqBins> spread{};
        spread_band_values(spread, gains);
        for (std::size_t k = 0; k < kFreqBins; ++k) analysis_.x[k] *= spread[k];
    }
    overlap_add_synthesis(output);
    return voice;
}

void FrameDenoiser::overlap_add_synthesis(std::span<float> output) {
    const DenoiseTables& t = DenoiseTables::get();
    std::copy(analysis_.x.begin(), analysis_.x.end(), scratch_.begin());
    auto& work = analysis_.work;
    t.fft.inverse(scratch_.data(), work.data());
    for (std::size_t k = 0; k < kWindowSize; ++k) {
        work[k] *= 0.5f;
        work[k] *= t.window[k];
    }
    auto& mem = analysis_.synthesis_memory;
    for (std::size_t n = 0; n < kFrameSize; ++n) {
        output[n] = work[n] + mem[n];
        mem[n] = work[kFrameSize + n];
    }
}

}  // namespace velmora::audio_filter_noise_cancelling::nnnoiseless
