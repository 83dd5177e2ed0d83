#pragma once

// The DeepFilterNet engine: three streaming models (encoder, ERB decoder, DF decoder) run once
// per hop, with the spectra queues, the features and one signal state per channel.

#include <deque>
#include <optional>

#include "velmora/audio_filter_noise_cancelling/deepfilternet/archive.hpp"
#include "velmora/audio_filter_noise_cancelling/deepfilternet/signal.hpp"
#include "velmora/onnx/onnx.hpp"

namespace velmora::audio_filter_noise_cancelling::deepfilternet {

enum class MaskReduction : std::uint8_t { None = 0, Max = 1, Mean = 2 };

struct DeepFilterNetRuntimeParams {
    std::size_t channel_count = 1;
    float post_filter_factor = 0.02f;
    float attenuation_limit_db = 100.0f;
    float min_lsnr_db = -10.0f;
    float max_gains_lsnr_db = 30.0f;
    float max_deep_filter_lsnr_db = 20.0f;
    MaskReduction mask_reduction = MaskReduction::Mean;
    bool post_filter_enabled = false;
};

using Frame = std::vector<Complex>;  // channel_count x freq_bins

struct DeepFilterNetEngine {
    onnx::RunState encoder_state, erb_decoder_state, df_decoder_state;
    MaskReduction mask_reduction = MaskReduction::Mean;
    std::vector<DeepFilterNetSignalState> signal_states;
    Frame spectrum;
    onnx::Tensor erb_features;      // [C, 1, 1, nb_erb]
    onnx::Tensor complex_features;  // [C, 1, nb_df, 2]
    std::deque<Frame> delayed_spectra;
    std::deque<Frame> noisy_spectra;
    std::optional<float> noisy_mix_factor;
    std::size_t sr = 0, fft_size = 0, hop_size = 0, nb_erb = 0, min_nb_erb_freqs = 0, nb_df = 0,
                df_order = 0, conv_lookahead = 0, df_lookahead = 0, conv_ch = 0;
    std::size_t lookahead = 0, freq_bins = 0, channel_count = 1;
    float norm_alpha = 0.0f;
    float min_lsnr_db = 0.0f, max_gains_lsnr_db = 0.0f, max_deep_filter_lsnr_db = 0.0f;
    float post_filter_factor = 0.0f;
    bool post_filter_enabled = false;
    std::size_t skip_count = 0;
    std::string model_type;

    Status reset_buffers();
    // `noisy` and `out` hold channel_count rows of hop_size samples each.
    Result<float> process_hop(std::span<const float> noisy, std::span<float> out);
    // Samples between an input sample and its enhanced output.
    std::size_t latency_samples() const { return conv_lookahead * hop_size + fft_size - hop_size; }
};

Result<DeepFilterNetEngine> new_deepfilternet_engine(DeepFilterNetModelFiles files,
                                                     const DeepFilterNetRuntimeParams& params);
DeepFilterNetEngine clone_deepfilternet_engine(const DeepFilterNetEngine& engine);
float compute_norm_alpha(std::size_t sr, std::size_t hop_size, float norm_tau);

Status apply_deep_filter(const std::deque<Frame>& noisy_spectra, const onnx::Tensor& coefs,
                         std::size_t nb_df, std::size_t df_order, std::size_t freq_bins,
                         Frame& spectrum);

}  // namespace velmora::audio_filter_noise_cancelling::deepfilternet
