#pragma once

// Per-channel signal processing around the DeepFilterNet models: windowed analysis of each hop,
// overlap-add synthesis, the ERB band layout, the normalised ERB features, band gains and the
// post filter.

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "velmora/audio_filter_noise_cancelling/fft.hpp"

namespace velmora::audio_filter_noise_cancelling::deepfilternet {

using Complex = std::complex<float>;

std::vector<std::size_t> erb_band_widths(std::size_t sr, std::size_t fft_size, std::size_t nb_erb,
                                         std::size_t min_nb_erb_freqs);

class DeepFilterNetSignalState {
public:
    // Stops the program when hop_size * 2 exceeds fft_size.
    DeepFilterNetSignalState(std::size_t sr, std::size_t fft_size, std::size_t hop_size,
                             std::size_t nb_erb, std::size_t min_nb_erb_freqs);

    void reset_erb_norm_state();
    void reset_complex_norm_state(std::size_t nb_df);

    void compute_erb_features(std::span<const Complex> spectrum, float alpha, std::span<float> out);
    void apply_erb_gains(std::span<Complex> spectrum, std::span<const float> gains) const;
    void analyse(std::span<const float> input, std::span<Complex> out);
    // Uses `spectrum` as working space.
    void synthesise(std::span<Complex> spectrum, std::span<float> out);

    std::size_t sr() const { return sr_; }
    std::size_t fft_size() const { return fft_size_; }
    std::size_t hop_size() const { return hop_size_; }
    std::size_t freq_bins() const { return freq_bins_; }
    float window_norm() const { return window_norm_; }
    const std::vector<std::size_t>& erb_widths() const { return erb_widths_; }
    const std::vector<float>& analysis_memory() const { return analysis_memory_; }
    const std::vector<float>& synthesis_memory() const { return synthesis_memory_; }
    const std::vector<float>& erb_norm_state() const { return erb_norm_state_; }
    std::vector<float>& complex_norm_state() { return complex_norm_state_; }
    const std::vector<float>& complex_norm_state() const { return complex_norm_state_; }

private:
    std::size_t sr_, fft_size_, hop_size_, freq_bins_;
    RealFft fft_;
    RealVector frame_;
    ComplexVector bins_;
    std::vector<float> analysis_memory_;
    std::vector<float> synthesis_memory_;
    std::vector<std::size_t> erb_widths_;
    std::vector<float> window_;
    float window_norm_;
    std::vector<float> erb_norm_state_;
    std::vector<float> complex_norm_state_;
};

void post_filter(std::span<const Complex> noisy, std::span<Complex> enhanced, float beta);

}  // namespace velmora::audio_filter_noise_cancelling::deepfilternet
