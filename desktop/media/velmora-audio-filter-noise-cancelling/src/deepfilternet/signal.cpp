#include "velmora/audio_filter_noise_cancelling/deepfilternet/signal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace velmora::audio_filter_noise_cancelling::deepfilternet {

std::vector<std::size_t> erb_band_widths(std::size_t sr, std::size_t fft_size, std::size_t nb_erb,
                                         std::size_t min_nb_erb_freqs) {
    const float scale = 228.8455f;
    auto erb = [&](float f) { return 9.265f * std::log(1.0f + f / scale); };
    auto inverse = [&](float e) { return scale * (std::exp(e / 9.265f) - 1.0f); };
    const float low = erb(0.0f);
    const float high = erb(static_cast<float>(sr / 2));
    const float step = (high - low) / static_cast<float>(nb_erb);
    const float bin_width = static_cast<float>(sr) / static_cast<float>(fft_size);
    std::vector<std::size_t> widths(nb_erb, 0);
    std::int64_t previous = 0, excess = 0;
    for (std::size_t i = 1; i <= nb_erb; ++i) {
        const float f = inverse(low + static_cast<float>(i) * step) / bin_width;
        const auto upper = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::round(f)));
        std::int64_t n = upper - previous - excess;
        if (n < static_cast<std::int64_t>(min_nb_erb_freqs)) {
            excess = static_cast<std::int64_t>(min_nb_erb_freqs) - n;
            n = static_cast<std::int64_t>(min_nb_erb_freqs);
        } else {
            excess = 0;
        }
        widths[i - 1] = static_cast<std::size_t>(n);
        previous = upper;
    }
    if (widths.empty()) return widths;
    widths.back() += 1;
    const std::size_t freq_bins = fft_size / 2 + 1;
    std::size_t sum = 0;
    for (auto w : widths) sum += w;
    if (sum > freq_bins) {
        const std::size_t over = sum - freq_bins;
        widths.back() = widths.back() > over ? widths.back() - over : 0;
    } else {
        widths.back() += freq_bins - sum;
    }
    return widths;
}

DeepFilterNetSignalState::DeepFilterNetSignalState(std::size_t sr, std::size_t fft_size,
                                                   std::size_t hop_size, std::size_t nb_erb,
                                                   std::size_t min_nb_erb_freqs)
    : sr_(sr),
      fft_size_(fft_size),
      hop_size_(hop_size),
      freq_bins_(fft_size / 2 + 1),
      fft_(fft_size) {
    if (hop_size * 2 > fft_size) {
        std::fputs("assertion failed: hop_size * 2 <= fft_size\n", stderr);
        std::abort();
    }
    frame_.assign(fft_size, 0.0f);
    bins_.assign(freq_bins_, Complex{});
    analysis_memory_.assign(fft_size - hop_size, 0.0f);
    synthesis_memory_.assign(fft_size - hop_size, 0.0f);
    erb_widths_ = erb_band_widths(sr, fft_size, nb_erb, min_nb_erb_freqs);
    window_.resize(fft_size);
    const double half = static_cast<double>(fft_size / 2);
    for (std::size_t i = 0; i < fft_size; ++i) {
        const double s = std::sin(std::numbers::pi / 2.0 * (static_cast<double>(i) + 0.5) / half);
        window_[i] = static_cast<float>(std::sin(std::numbers::pi / 2.0 * s * s));
    }
    const auto squared = static_cast<float>(fft_size * fft_size);
    const auto doubled = static_cast<float>(2 * hop_size);
    window_norm_ = 1.0f / (squared / doubled);
}

void DeepFilterNetSignalState::reset_erb_norm_state() {
    const std::size_t n = erb_widths_.size();
    erb_norm_state_.resize(n);
    const float step = n > 1 ? 30.0f / static_cast<float>(n - 1) : 0.0f;
    for (std::size_t i = 0; i < n; ++i) erb_norm_state_[i] = -60.0f - static_cast<float>(i) * step;
}

void DeepFilterNetSignalState::reset_complex_norm_state(std::size_t nb_df) {
    complex_norm_state_.resize(nb_df);
    const float span = 0.001f - 0.0001f;
    const float step = nb_df > 1 ? span / static_cast<float>(nb_df - 1) : 0.0f;
    for (std::size_t i = 0; i < nb_df; ++i)
        complex_norm_state_[i] = 0.001f - static_cast<float>(i) * step;
}

void DeepFilterNetSignalState::compute_erb_features(std::span<const Complex> spectrum, float alpha,
                                                    std::span<float> out) {
    std::fill(out.begin(), out.end(), 0.0f);
    std::size_t bin = 0;
    const std::size_t bands = std::min(out.size(), erb_widths_.size());
    for (std::size_t b = 0; b < bands; ++b) {
        const std::size_t n = erb_widths_[b];
        const float k = 1.0f / static_cast<float>(n);
        float sum = 0.0f;
        for (std::size_t j = 0; j < n && bin + j < spectrum.size(); ++j)
            sum += k * std::norm(spectrum[bin + j]);
        out[b] = sum;
        bin += n;
    }
    for (auto& v : out) v = 10.0f * std::log10(v + 1e-10f);
    const std::size_t normed = std::min(out.size(), erb_norm_state_.size());
    for (std::size_t b = 0; b < normed; ++b) {
        const float s = erb_norm_state_[b] * alpha + out[b] * (1.0f - alpha);
        erb_norm_state_[b] = s;
        out[b] = (out[b] - s) / 40.0f;
    }
}

void DeepFilterNetSignalState::apply_erb_gains(std::span<Complex> spectrum,
                                               std::span<const float> gains) const {
    std::size_t bin = 0;
    const std::size_t bands = std::min(gains.size(), erb_widths_.size());
    for (std::size_t b = 0; b < bands; ++b) {
        for (std::size_t j = 0; j < erb_widths_[b] && bin < spectrum.size(); ++j, ++bin)
            spectrum[bin] *= gains[b];
    }
}

void DeepFilterNetSignalState::analyse(std::span<const float> input, std::span<Complex> out) {
    const std::size_t split = fft_size_ - hop_size_;
    for (std::size_t i = 0; i < split; ++i) frame_[i] = analysis_memory_[i] * window_[i];
    for (std::size_t i = 0; i < hop_size_; ++i) frame_[split + i] = input[i] * window_[split + i];
    if (analysis_memory_.size() != hop_size_)
        std::rotate(analysis_memory_.begin(), analysis_memory_.begin() + hop_size_,
                    analysis_memory_.end());
    std::copy(input.begin(), input.begin() + hop_size_, analysis_memory_.end() - hop_size_);
    if (out.size() != freq_bins_) {
        std::fputs("FFT forward failed\n", stderr);
        std::abort();
    }
    fft_.forward(frame_.data(), bins_.data());
    for (std::size_t k = 0; k < freq_bins_; ++k) out[k] = bins_[k] * window_norm_;
}

void DeepFilterNetSignalState::synthesise(std::span<Complex> spectrum, std::span<float> out) {
    if (spectrum.size() != freq_bins_) {
        std::fputs("Error during fft_inverse: wrong spectrum length\n", stderr);
        std::abort();
    }
    std::copy(spectrum.begin(), spectrum.end(), bins_.begin());
    fft_.inverse(bins_.data(), frame_.data());
    for (std::size_t i = 0; i < fft_size_; ++i) frame_[i] *= window_[i];
    for (std::size_t i = 0; i < hop_size_; ++i) out[i] = frame_[i] + synthesis_memory_[i];
    const std::size_t m = fft_size_ - hop_size_;
    const std::size_t split = m - hop_size_;
    if (m != hop_size_)
        std::rotate(synthesis_memory_.begin(), synthesis_memory_.begin() + hop_size_,
                    synthesis_memory_.end());
    for (std::size_t i = 0; i < split; ++i) synthesis_memory_[i] += frame_[hop_size_ + i];
    for (std::size_t i = 0; i < hop_size_; ++i) synthesis_memory_[split + i] = frame_[m + i];
}

void post_filter(std::span<const Complex> noisy, std::span<Complex> enhanced, float beta) {
    const std::size_t n = std::min(noisy.size(), enhanced.size()) / 4 * 4;
    const float half_pi = std::numbers::pi_v<float> / 2.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float nm = std::hypot(noisy[i].real(), noisy[i].imag());
        const float em = std::hypot(enhanced[i].real(), enhanced[i].imag());
        float g = std::min(em / (nm + 1e-12f), 1.0f);
        g = std::max(g, 1e-12f);
        const float g_sin = g * std::sin(g * half_pi);
        const float ratio = g / g_sin;
        const float factor = ((1.0f + beta) * g / (1.0f + beta * ratio * ratio)) / g;
        enhanced[i] *= factor;
    }
}

}  // namespace velmora::audio_filter_noise_cancelling::deepfilternet
