#include "velmora/audio_filter_noise_cancelling/nnnoiseless/rnn.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velmora::audio_filter_noise_cancelling::nnnoiseless {
namespace {

// tanh(k / 25) for k = 0..200, taken in single precision and written to six decimals.
constexpr float kTanhTable[201] = {
    0.000000f, 0.039979f, 0.079830f, 0.119427f, 0.158649f, 0.197375f, 0.235496f, 0.272905f,
    0.309507f, 0.345214f, 0.379949f, 0.413644f, 0.446244f, 0.477700f, 0.507977f, 0.537050f,
    0.564900f, 0.591519f, 0.616909f, 0.641077f, 0.664037f, 0.685809f, 0.706419f, 0.725897f,
    0.744277f, 0.761594f, 0.777888f, 0.793199f, 0.807569f, 0.821040f, 0.833655f, 0.845456f,
    0.856485f, 0.866784f, 0.876393f, 0.885352f, 0.893698f, 0.901468f, 0.908698f, 0.915420f,
    0.921669f, 0.927473f, 0.932862f, 0.937863f, 0.942503f, 0.946806f, 0.950795f, 0.954492f,
    0.957917f, 0.961090f, 0.964028f, 0.966747f, 0.969265f, 0.971594f, 0.973749f, 0.975743f,
    0.977587f, 0.979293f, 0.980869f, 0.982327f, 0.983675f, 0.984921f, 0.986072f, 0.987136f,
    0.988119f, 0.989027f, 0.989867f, 0.990642f, 0.991359f, 0.992020f, 0.992631f, 0.993196f,
    0.993718f, 0.994199f, 0.994644f, 0.995055f, 0.995434f, 0.995784f, 0.996108f, 0.996407f,
    0.996682f, 0.996937f, 0.997172f, 0.997389f, 0.997590f, 0.997775f, 0.997946f, 0.998104f,
    0.998249f, 0.998384f, 0.998508f, 0.998623f, 0.998728f, 0.998826f, 0.998916f, 0.999000f,
    0.999076f, 0.999147f, 0.999213f, 0.999273f, 0.999329f, 0.999381f, 0.999428f, 0.999472f,
    0.999513f, 0.999550f, 0.999585f, 0.999617f, 0.999646f, 0.999673f, 0.999699f, 0.999722f,
    0.999743f, 0.999763f, 0.999781f, 0.999798f, 0.999813f, 0.999828f, 0.999841f, 0.999853f,
    0.999865f, 0.999875f, 0.999885f, 0.999893f, 0.999902f, 0.999909f, 0.999916f, 0.999923f,
    0.999929f, 0.999934f, 0.999939f, 0.999944f, 0.999948f, 0.999952f, 0.999956f, 0.999959f,
    0.999962f, 0.999965f, 0.999968f, 0.999970f, 0.999973f, 0.999975f, 0.999977f, 0.999978f,
    0.999980f, 0.999982f, 0.999983f, 0.999984f, 0.999986f, 0.999987f, 0.999988f, 0.999989f,
    0.999990f, 0.999990f, 0.999991f, 0.999992f, 0.999992f, 0.999993f, 0.999994f, 0.999994f,
    0.999994f, 0.999995f, 0.999995f, 0.999996f, 0.999996f, 0.999996f, 0.999997f, 0.999997f,
    0.999997f, 0.999997f, 0.999997f, 0.999998f, 0.999998f, 0.999998f, 0.999998f, 0.999998f,
    0.999998f, 0.999999f, 0.999999f, 0.999999f, 0.999999f, 0.999999f, 0.999999f, 0.999999f,
    0.999999f, 0.999999f, 0.999999f, 0.999999f, 0.999999f, 0.999999f, 1.000000f, 1.000000f,
    1.000000f, 1.000000f, 1.000000f, 1.000000f, 1.000000f, 1.000000f, 1.000000f, 1.000000f,
    1.000000f,
};

constexpr float kWeightScale = 1.0f / 256.0f;

float activate(LayerActivation activation, float x) {
    switch (activation) {
        case LayerActivation::Tanh:
            return approx_tanh(x);
        case LayerActivation::Sigmoid:
            return approx_sigmoid(x);
        case LayerActivation::Relu:
            return x > 0.0f ? x : 0.0f;
    }
    return x;
}

float tanh_interpolate(float x) {
    const float a = std::fabs(x);
    const int k = static_cast<int>(std::floor(25.0f * a + 0.5f));
    const float y = kTanhTable[k];
    const float d = a - 0.04f * static_cast<float>(k);
    const float t = y + d * (1.0f - y * y) * (1.0f - y * d);
    return x < 0.0f ? -t : t;
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool header(std::size_t& inputs, std::size_t& neurons, LayerActivation& activation) {
        if (bytes_.size() - pos_ < 3) return false;
        const std::uint8_t m = bytes_[pos_], n = bytes_[pos_ + 1], a = bytes_[pos_ + 2];
        pos_ += 3;
        if (m > 127 || n > 127 || a > 2) return false;
        inputs = m;
        neurons = n;
        activation = static_cast<LayerActivation>(a);
        return true;
    }
    bool array(std::size_t size, std::vector<std::int8_t>& out) {
        if (bytes_.size() - pos_ < size) return false;
        out.assign(reinterpret_cast<const std::int8_t*>(bytes_.data() + pos_),
                   reinterpret_cast<const std::int8_t*>(bytes_.data() + pos_ + size));
        pos_ += size;
        return true;
    }
    bool at_end() const { return pos_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

bool read_dense(Reader& reader, FeedForwardLayer& layer) {
    return reader.header(layer.inputs, layer.neurons, layer.activation) &&
           reader.array(layer.inputs * layer.neurons, layer.weights) &&
           reader.array(layer.neurons, layer.bias);
}

bool read_gru(Reader& reader, GatedRecurrentLayer& layer) {
    return reader.header(layer.inputs, layer.neurons, layer.activation) &&
           reader.array(3 * layer.inputs * layer.neurons, layer.input_weights) &&
           reader.array(3 * layer.neurons * layer.neurons, layer.recurrent_weights) &&
           reader.array(3 * layer.neurons, layer.bias);
}

}  // namespace

float approx_tanh(float x) {
    if (!(x < 8.0f)) return 1.0f;  // NaN included
    if (x <= -8.0f) return -1.0f;
    return tanh_interpolate(x);
}

float approx_sigmoid(float x) {
    const float h = 0.5f * x;
    if (!(h < 8.0f)) return 1.0f;
    if (h <= -8.0f) return 0.0f;
    return 0.5f + 0.5f * tanh_interpolate(h);
}

void FeedForwardLayer::compute(std::span<float> output, std::span<const float> input) const {
    const std::size_t n = neurons;
    for (std::size_t i = 0; i < n; ++i) output[i] = bias[i];
    for (std::size_t j = 0; j < inputs; ++j) {
        const std::int8_t* row = weights.data() + j * n;
        const float x = input[j];
        for (std::size_t i = 0; i < n; ++i) output[i] += static_cast<float>(row[i]) * x;
    }
    for (std::size_t i = 0; i < n; ++i) output[i] = activate(activation, output[i] * kWeightScale);
}

void GatedRecurrentLayer::compute(std::span<float> state, std::span<const float> input) const {
    const std::size_t n = neurons, stride = 3 * n;
    // Sums of the update and reset gates (positions 0..2N) and the candidate's input part.
    std::array<float, 3 * 128> sum{};
    for (std::size_t p = 0; p < stride; ++p) sum[p] = bias[p];
    for (std::size_t j = 0; j < inputs; ++j) {
        const std::int8_t* row = input_weights.data() + j * stride;
        const float x = input[j];
        for (std::size_t p = 0; p < stride; ++p) sum[p] += static_cast<float>(row[p]) * x;
    }
    for (std::size_t j = 0; j < n; ++j) {
        const std::int8_t* row = recurrent_weights.data() + j * stride;
        const float s = state[j];
        for (std::size_t p = 0; p < 2 * n; ++p) sum[p] += static_cast<float>(row[p]) * s;
    }
    std::array<float, 128> z{}, r{};
    for (std::size_t i = 0; i < n; ++i) {
        z[i] = approx_sigmoid(sum[i] * kWeightScale);
        r[i] = approx_sigmoid(sum[n + i] * kWeightScale);
    }
    for (std::size_t j = 0; j < n; ++j) {
        const std::int8_t* row = recurrent_weights.data() + j * stride + 2 * n;
        const float s = r[j] * state[j];
        for (std::size_t i = 0; i < n; ++i) sum[2 * n + i] += static_cast<float>(row[i]) * s;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const float c = activate(activation, sum[2 * n + i] * kWeightScale);
        state[i] = z[i] * state[i] + (1.0f - z[i]) * c;
    }
}

std::optional<NoiseModel> parse_noise_model(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    NoiseModel m;
    if (!read_dense(reader, m.input_dense) || !read_gru(reader, m.vad_gru) ||
        !read_gru(reader, m.noise_gru) || !read_gru(reader, m.denoise_gru) ||
        !read_dense(reader, m.denoise_output) || !read_dense(reader, m.vad_output) ||
        !reader.at_end())
        return std::nullopt;
    const bool shapes_agree =
        m.vad_output.neurons == 1 && m.denoise_output.neurons == kBandCount &&
        m.input_dense.inputs == kFeatureCount && m.vad_gru.inputs == m.input_dense.neurons &&
        m.vad_gru.neurons == m.vad_output.inputs &&
        m.noise_gru.inputs == m.input_dense.neurons + m.vad_output.inputs + kFeatureCount &&
        m.denoise_gru.inputs == m.noise_gru.neurons + m.vad_output.inputs + kFeatureCount &&
        m.denoise_gru.neurons == m.denoise_output.inputs;
    if (!shapes_agree) return std::nullopt;
    // A layer without neurons has no rows to evaluate; such a file is no usable model.
    if (m.input_dense.neurons == 0 || m.vad_gru.neurons == 0 || m.noise_gru.neurons == 0 ||
        m.denoise_gru.neurons == 0)
        return std::nullopt;
    return m;
}

NoiseModel copy_noise_model(const NoiseModel& model) {
    return model;
}

NoiseNetworkState::NoiseNetworkState(NoiseModel model)
    : model_(std::move(model)),
      vad_(model_.vad_gru.neurons, 0.0f),
      noise_(model_.noise_gru.neurons, 0.0f),
      denoise_(model_.denoise_gru.neurons, 0.0f) {}

void NoiseNetworkState::run(std::span<float> gains, std::span<float> vad,
                            std::span<const float> features) {
    if (features.size() != kFeatureCount) {
        std::fputs("assertion failed: features.len() == NB_FEATURES\n", stderr);
        std::abort();
    }
    std::array<float, 384> first{}, second{};
    const std::size_t a = model_.input_dense.neurons, v = vad_.size(), s = noise_.size();
    model_.input_dense.compute(std::span(first).first(a), features);
    model_.vad_gru.compute(vad_, std::span<const float>(first.data(), a));
    model_.vad_output.compute(vad.first(1), vad_);

    std::copy(vad_.begin(), vad_.end(), first.begin() + a);
    std::copy(features.begin(), features.end(), first.begin() + a + v);
    model_.noise_gru.compute(noise_, std::span<const float>(first.data(), a + v + kFeatureCount));

    std::copy(vad_.begin(), vad_.end(), second.begin());
    std::copy(noise_.begin(), noise_.end(), second.begin() + v);
    std::copy(features.begin(), features.end(), second.begin() + v + s);
    model_.denoise_gru.compute(denoise_,
                               std::span<const float>(second.data(), v + s + kFeatureCount));
    model_.denoise_output.compute(gains.first(kBandCount), denoise_);
}

}  // namespace velmora::audio_filter_noise_cancelling::nnnoiseless
