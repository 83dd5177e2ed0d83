#pragma once

// The recurrent noise network: its weights file (six layer records of signed 8-bit weights, no
// header), the two layer kinds and the per-frame evaluation that turns 42 features into 22 band
// gains and a voice probability.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::audio_filter_noise_cancelling::nnnoiseless {

inline constexpr std::size_t kFeatureCount = 42;
inline constexpr std::size_t kBandCount = 22;

enum class LayerActivation : std::uint8_t { Tanh = 0, Sigmoid = 1, Relu = 2 };

float approx_tanh(float x);
float approx_sigmoid(float x);

struct FeedForwardLayer {
    std::vector<std::int8_t> bias;     // N
    std::vector<std::int8_t> weights;  // M x N, input-major
    std::size_t inputs = 0;
    std::size_t neurons = 0;
    LayerActivation activation = LayerActivation::Tanh;

    void compute(std::span<float> output, std::span<const float> input) const;
};

struct GatedRecurrentLayer {
    std::vector<std::int8_t> bias;               // 3N: update, reset, candidate
    std::vector<std::int8_t> input_weights;      // M x 3N
    std::vector<std::int8_t> recurrent_weights;  // N x 3N
    std::size_t inputs = 0;
    std::size_t neurons = 0;
    LayerActivation activation = LayerActivation::Tanh;

    void compute(std::span<float> state, std::span<const float> input) const;
};

struct NoiseModel {
    FeedForwardLayer input_dense;
    GatedRecurrentLayer vad_gru;
    GatedRecurrentLayer noise_gru;
    GatedRecurrentLayer denoise_gru;
    FeedForwardLayer denoise_output;
    FeedForwardLayer vad_output;
};

// The model, or nothing when the bytes are not a complete, consistent weights file.
std::optional<NoiseModel> parse_noise_model(std::span<const std::uint8_t> bytes);
NoiseModel copy_noise_model(const NoiseModel& model);

class NoiseNetworkState {
public:
    explicit NoiseNetworkState(NoiseModel model);

    void run(std::span<float> gains, std::span<float> vad, std::span<const float> features);

    const NoiseModel& model() const { return model_; }
    std::span<const float> vad_state() const { return vad_; }
    std::span<const float> noise_state() const { return noise_; }
    std::span<const float> denoise_state() const { return denoise_; }

private:
    NoiseModel model_;
    std::vector<float> vad_;
    std::vector<float> noise_;
    std::vector<float> denoise_;
};

}  // namespace velmora::audio_filter_noise_cancelling::nnnoiseless
