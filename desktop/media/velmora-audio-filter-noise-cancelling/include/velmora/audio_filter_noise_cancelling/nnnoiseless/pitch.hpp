#pragma once

// Pitch period of the newest audio in the 1728-sample pitch buffer (48 kHz, newest last): a
// coarse search at quarter rate, a fine one at half rate on a whitened signal, then removal of
// period doubling helped by the previous frame's period and gain.

#include <array>
#include <cstddef>
#include <span>

namespace velmora::audio_filter_noise_cancelling::nnnoiseless {

inline constexpr std::size_t kPitchBufferSize = 1728;

// out[l] = sum over i < x.size() of x[i] * y[i + l], for l < out.size().
void pitch_cross_correlation(std::span<const float> x, std::span<const float> y,
                             std::span<float> out);

class PitchTracker {
public:
    // A period of 60 to 767 samples.
    std::size_t find_period(std::span<const float> buffer);

    std::size_t last_period() const { return last_period_; }
    float last_gain() const { return last_gain_; }

private:
    std::size_t last_period_ = 0;
    float last_gain_ = 0.0f;
    std::array<float, 864> half_{};
    std::array<float, 240> reference_{};
    std::array<float, 387> search_{};
    std::array<float, 294> correlation_{};
    std::array<float, 385> energy_{};
};

}  // namespace velmora::audio_filter_noise_cancelling::nnnoiseless
