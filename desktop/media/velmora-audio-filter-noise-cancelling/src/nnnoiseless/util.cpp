#include "velmora/audio_filter_noise_cancelling/nnnoiseless/util.hpp"

#include <cmath>
#include <numbers>

namespace velmora::audio_filter_noise_cancelling::nnnoiseless {
namespace {

DenoiseTables build_tables() {
    DenoiseTables t;
    const double half_pi = std::numbers::pi / 2.0;
    for (std::size_t i = 0; i < kFrameSize; ++i) {
        const double s = std::sin(half_pi * (static_cast<double>(i) + 0.5) / kFrameSize);
        const auto w = static_cast<float>(std::sin(half_pi * s * s));
        t.window[i] = w;
        t.window[kWindowSize - 1 - i] = w;
    }
    for (std::size_t j = 0; j < kBandCount; ++j) {
        for (std::size_t i = 0; i < kBandCount; ++i) {
            auto c = static_cast<float>(std::cos(std::numbers::pi * (static_cast<double>(j) + 0.5) *
                                                 static_cast<double>(i) / kBandCount));
            if (i == 0) c *= 0.70710677f;
            t.dct[j][i] = c;
        }
    }
    float energy = 0.0f;
    for (float w : t.window) energy += w * w;
    t.window_energy_reciprocal = 1.0f / energy;
    return t;
}

}  // namespace

const DenoiseTables& DenoiseTables::get() {
    static const DenoiseTables tables = build_tables();
    return tables;
}

void band_cross_energy(std::span<float> out, Spectrum a, Spectrum b) {
    for (std::size_t i = 0; i < kBandCount; ++i) out[i] = 0.0f;
    for (std::size_t i = 0; i + 1 < kBandCount; ++i) {
        const std::size_t len = kBandEdges[i + 1] - kBandEdges[i];
        for (std::size_t j = 0; j < len; ++j) {
            const std::size_t k = kBandEdges[i] + j;
            const float f = static_cast<float>(j) / static_cast<float>(len);
            const float t = a[k].real() * b[k].real() + a[k].imag() * b[k].imag();
            out[i] += (1.0f - f) * t;
            out[i + 1] += f * t;
        }
    }
    out[0] *= 2.0f;
    out[kBandCount - 1] *= 2.0f;
}

void spread_band_values(std::span<float> out, std::span<const float> band) {
    for (std::size_t k = 0; k < kFreqBins; ++k) out[k] = 0.0f;
    for (std::size_t i = 0; i + 1 < kBandCount; ++i) {
        const std::size_t len = kBandEdges[i + 1] - kBandEdges[i];
        for (std::size_t j = 0; j < len; ++j) {
            const float f = static_cast<float>(j) / static_cast<float>(len);
            out[kBandEdges[i] + j] = (1.0f - f) * band[i] + f * band[i + 1];
        }
    }
}

void band_dct(std::span<float> out, std::span<const float> in) {
    const auto& dct = DenoiseTables::get().dct;
    const double scale = std::sqrt(2.0 / 22.0);
    for (std::size_t i = 0; i < kBandCount; ++i) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < kBandCount; ++j) sum += in[j] * dct[j][i];
        out[i] = static_cast<float>(static_cast<double>(sum) * scale);
    }
}

}  // namespace velmora::audio_filter_noise_cancelling::nnnoiseless
