#include "velmora/audio_filter_noise_cancelling/nnnoiseless/features.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::audio_filter_noise_cancelling::nnnoiseless {
namespace {

void windowed_transform(const DenoiseTables& t, const float* samples, RealVector& work,
                        ComplexVector& out) {
    for (std::size_t k = 0; k < kWindowSize; ++k) work[k] = t.window[k] * samples[k];
    t.fft.forward(work.data(), out.data());
    for (auto& bin : out) bin *= t.window_energy_reciprocal;
}

}  // namespace

FrameAnalysisState::FrameAnalysisState() : x(kFreqBins), p(kFreqBins), work(kWindowSize, 0.0f) {}

bool FrameAnalysisState::extract_frame_features() {
    const DenoiseTables& t = DenoiseTables::get();
    constexpr std::size_t kMaxPeriod = 768;
    windowed_transform(t, pitch_buffer.data() + kMaxPeriod, work, x);
    band_cross_energy(ex, x, x);

    const std::size_t period = pitch.find_period(pitch_buffer);
    windowed_transform(t, pitch_buffer.data() + kMaxPeriod - period, work, p);
    band_cross_energy(ep, p, p);
    band_cross_energy(exp, x, p);
    for (std::size_t i = 0; i < kBandCount; ++i) exp[i] /= std::sqrt(ex[i] * ep[i] + 0.001f);

    std::array<float, kBandCount> tmp{};
    band_dct(tmp, exp);
    for (std::size_t i = 0; i < 6; ++i) features[34 + i] = tmp[i];
    features[34] -= 1.3f;
    features[35] -= 0.9f;
    features[40] = (static_cast<float>(period) - 300.0f) * 0.01f;

    std::array<float, kBandCount> ly{};
    float log_max = -2.0f, follow = -2.0f, energy = 0.0f;
    for (std::size_t i = 0; i < kBandCount; ++i) {
        float v = std::log10(ex[i] + 0.01f);
        v = std::max(log_max - 7.0f, std::max(follow - 1.5f, v));
        ly[i] = v;
        log_max = std::max(log_max, v);
        follow = v;
        energy += ex[i];
    }
    if (energy < 0.04f) {
        features.fill(0.0f);
        return true;
    }
    band_dct(std::span(features).first(kBandCount), ly);
    features[0] -= 12.0f;
    features[1] -= 4.0f;

    auto& c0 = cepstral_history[cepstral_index];
    std::copy_n(features.begin(), kBandCount, c0.begin());
    const auto& c1 = cepstral_history[(cepstral_index + 7) % 8];
    const auto& c2 = cepstral_history[(cepstral_index + 6) % 8];
    cepstral_index = (cepstral_index + 1) % 8;
    for (std::size_t i = 0; i < 6; ++i) {
        features[i] = c0[i] + c1[i] + c2[i];
        features[22 + i] = c0[i] - c2[i];
        features[28 + i] = c0[i] - 2.0f * c1[i] + c2[i];
    }

    float total = 0.0f;
    for (std::size_t a = 0; a < 8; ++a) {
        float nearest = 1e15f;
        for (std::size_t b = 0; b < 8; ++b) {
            if (a == b) continue;
            float dist = 0.0f;
            for (std::size_t k = 0; k < kBandCount; ++k) {
                const float d = cepstral_history[a][k] - cepstral_history[b][k];
                dist += d * d;
            }
            nearest = std::min(nearest, dist);
        }
        total += nearest;
    }
    features[41] = total * 0.125f - 2.1f;
    return false;
}

void FrameAnalysisState::apply_pitch_enhancement(std::span<const float> g) {
    std::array<float, kBandCount> r{};
    for (std::size_t i = 0; i < kBandCount; ++i) {
        float q;
        if (exp[i] > g[i]) {
            q = 1.0f;
        } else {
            q = exp[i] * exp[i] * (1.0f - g[i] * g[i]) /
                (g[i] * g[i] * (1.0f - exp[i] * exp[i]) + 0.001f);
        }
        q = std::clamp(q, 0.0f, 1.0f);
        r[i] = std::sqrt(q) * std::sqrt(ex[i] / (ep[i] + 1e-8f));
    }
    std::array<float, kFreqBins> spread{};
    spread_band_values(spread, r);
    for (std::size_t k = 0; k < kFreqBins; ++k) x[k] += spread[k] * p[k];

    std::array<float, kBandCount> new_energy{}, norm{};
    band_cross_energy(new_energy, x, x);
    for (std::size_t i = 0; i < kBandCount; ++i)
        norm[i] = std::sqrt(ex[i] / (new_energy[i] + 1e-8f));
    spread_band_values(spread, norm);
    for (std::size_t k = 0; k < kFreqBins; ++k) x[k] *= spread[k];
}

}  // namespace velmora::audio_filter_noise_cancelling::nnnoiseless
