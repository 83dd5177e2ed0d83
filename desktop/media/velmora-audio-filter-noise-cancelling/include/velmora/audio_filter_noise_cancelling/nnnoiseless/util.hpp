#pragma once

// The band arithmetic of the frame denoiser: 22 triangular bands over the 481 bins of a
// 960-point transform (bins from 400, 20 kHz, belong to none), the process-wide tables (window,
// DCT, window energy) and the transforms between bins and bands.

#include <array>
#include <complex>
#include <cstddef>
#include <span>

#include "velmora/audio_filter_noise_cancelling/fft.hpp"
#include "velmora/audio_filter_noise_cancelling/nnnoiseless/rnn.hpp"

namespace velmora::audio_filter_noise_cancelling::nnnoiseless {

inline constexpr std::size_t kFrameSize = 480;
inline constexpr std::size_t kWindowSize = 960;
inline constexpr std::size_t kFreqBins = 481;

inline constexpr std::array<std::size_t, kBandCount> kBandEdges = {
    0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 136, 160, 192, 240, 312, 400};

struct DenoiseTables {
    std::array<float, kWindowSize> window;
    std::array<std::array<float, kBandCount>, kBandCount> dct;  // dct[j][i]
    float window_energy_reciprocal;
    RealFft fft{kWindowSize};

    // Built on the first call, from any thread; read-only afterwards.
    static const DenoiseTables& get();
};

using Spectrum = std::span<const std::complex<float>>;

void band_cross_energy(std::span<float> out, Spectrum a, Spectrum b);
void spread_band_values(std::span<float> out, std::span<const float> band);
void band_dct(std::span<float> out, std::span<const float> in);

}  // namespace velmora::audio_filter_noise_cancelling::nnnoiseless
