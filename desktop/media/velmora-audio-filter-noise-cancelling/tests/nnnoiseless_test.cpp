#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "velmora/audio_filter_noise_cancelling/nnnoiseless/mod.hpp"

namespace velmora::audio_filter_noise_cancelling::nnnoiseless {
namespace {

std::vector<std::uint8_t> shipped_weights() {
    std::ifstream in(std::filesystem::path(VELMORA_BIN_DIR) / "resources" / "nnnoiseless.rnn",
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A weights file of the given shapes, all weights and biases `value`.
struct Shape {
    std::uint8_t m, n, act;
};
std::vector<std::uint8_t> weights_file(std::array<Shape, 6> layers, std::uint8_t value = 0) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < 6; ++i) {
        const auto [m, n, act] = layers[i];
        out.insert(out.end(), {m, n, act});
        const bool recurrent = i >= 1 && i <= 3;
        const std::size_t count = recurrent ? 3 * m * n + 3 * n * n + 3 * n : m * n + n;
        out.insert(out.end(), count, value);
    }
    return out;
}
constexpr std::array<Shape, 6> kSmall = {Shape{42, 4, 0}, {4, 3, 0},  {49, 5, 0},
                                         {50, 6, 0},      {6, 22, 1}, {3, 1, 1}};

TEST(NnNoiselessNetwork, ApproxTanhAndSigmoid) {
    struct Case {
        float x, tanh;
    };
    for (const Case c : {Case{0.04f, 0.039979f},
                         {-0.04f, -0.039979f},
                         {8.0f, 1.0f},
                         {-8.0f, -1.0f},
                         {NAN, 1.0f},
                         {0.0f, 0.0f},
                         {100.0f, 1.0f}}) {
        EXPECT_EQ(approx_tanh(c.x), c.tanh) << c.x;
    }
    EXPECT_NEAR(approx_tanh(0.5f), std::tanh(0.5f), 1e-5);
    EXPECT_NEAR(approx_tanh(-2.81f), std::tanh(-2.81f), 1e-5);
    EXPECT_EQ(approx_sigmoid(-16.0f), 0.0f);
    EXPECT_EQ(approx_sigmoid(0.0f), 0.5f);
    EXPECT_EQ(approx_sigmoid(16.0f), 1.0f);
    EXPECT_EQ(approx_sigmoid(NAN), 1.0f);
    EXPECT_NEAR(approx_sigmoid(1.0f), 1.0f / (1.0f + std::exp(-1.0f)), 1e-5);
}

TEST(NnNoiselessNetwork, ShippedWeightsParse) {
    const auto bytes = shipped_weights();
    ASSERT_EQ(bytes.size(), 87521u);
    const auto model = parse_noise_model(bytes);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->input_dense.inputs, 42u);
    EXPECT_EQ(model->input_dense.neurons, 24u);
    EXPECT_EQ(model->denoise_output.neurons, 22u);
    EXPECT_EQ(model->vad_output.neurons, 1u);
}

TEST(NnNoiselessNetwork, MalformedFilesYieldNoModel) {
    ASSERT_TRUE(parse_noise_model(weights_file(kSmall)));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    auto with = [](std::size_t layer, Shape s) {
        auto l = kSmall;
        l[layer] = s;
        return weights_file(l);
    };
    auto extra = weights_file(kSmall);
    extra.push_back(0);
    auto truncated = weights_file(kSmall);
    truncated.pop_back();
    auto bad_activation = weights_file(kSmall);
    bad_activation[2] = 3;
    auto top_bit = weights_file(kSmall);
    top_bit[1] = 0x84;  // 132 neurons
    const Case cases[] = {
        {"one byte more", extra},
        {"one byte less", truncated},
        {"empty", {}},
        {"header only", {42, 4}},
        {"activation 3", bad_activation},
        {"size byte with the top bit", top_bit},
        {"gain layer of 21", with(4, {6, 21, 1})},
        {"gain layer of 23", with(4, {6, 23, 1})},
        {"voice output of 2", with(5, {3, 2, 1})},
        {"input layer of 41 inputs", with(0, {41, 4, 0})},
        {"voice layer inputs", with(1, {5, 3, 0})},
        {"noise layer inputs", with(2, {48, 5, 0})},
        {"denoise layer inputs", with(3, {49, 6, 0})},
        {"gain layer inputs", with(4, {5, 22, 1})},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_noise_model(c.bytes)) << c.what;

    // No neurons in the input layer (everything downstream sized to match).
    EXPECT_FALSE(parse_noise_model(
        weights_file({Shape{42, 0, 0}, {0, 3, 0}, {45, 5, 0}, {50, 6, 0}, {6, 22, 1}, {3, 1, 1}})));
    // Every activation code is accepted in every layer.
    for (std::uint8_t act = 0; act <= 2; ++act) {
        auto l = kSmall;
        for (auto& s : l) s.act = act;
        EXPECT_TRUE(parse_noise_model(weights_file(l))) << int(act);
    }
}

TEST(NnNoiselessNetwork, AllZeroNetwork) {
    auto model = parse_noise_model(weights_file(kSmall));
    ASSERT_TRUE(model);
    // Gates 0.5, a tanh candidate 0: the state halves.
    std::vector<float> state = {1.0f, -2.0f, 4.0f};
    std::vector<float> input(4, 0.3f);
    model->vad_gru.compute(state, input);
    EXPECT_EQ(state, (std::vector<float>{0.5f, -1.0f, 2.0f}));

    NoiseNetworkState net(copy_noise_model(*model));
    std::array<float, kBandCount> gains{};
    float vad = -1.0f;
    std::vector<float> features(kFeatureCount, 1.0f);
    net.run(gains, std::span(&vad, 1), features);
    for (float g : gains) EXPECT_EQ(g, 0.5f);
    EXPECT_EQ(vad, 0.5f);
    for (float s : net.denoise_state()) EXPECT_EQ(s, 0.0f);
}

TEST(NnNoiselessNetwork, RecurrentArithmetic) {
    // One input, one neuron: update gate weight 256 (z = sigmoid(x)), candidate bias 128.
    GatedRecurrentLayer layer;
    layer.inputs = 1;
    layer.neurons = 1;
    layer.activation = LayerActivation::Relu;
    layer.bias = {0, 0, 127};
    layer.input_weights = {127, 0, 0};
    layer.recurrent_weights = {0, 0, 64};
    std::vector<float> state = {2.0f};
    const float x = 1.0f;
    layer.compute(state, std::span(&x, 1));
    const float z = approx_sigmoid(127.0f / 256.0f);
    const float r = 0.5f;
    const float c = (127.0f + 64.0f * r * 2.0f) / 256.0f;
    EXPECT_NEAR(state[0], z * 2.0f + (1.0f - z) * c, 1e-6);
}

TEST(NnNoiselessBands, BandEnergiesAndSpread) {
    auto energy_of_bin = [](std::size_t k) {
        ComplexVector x(kFreqBins);
        x[k] = {1.0f, 0.0f};
        std::array<float, kBandCount> e{};
        band_cross_energy(e, x, x);
        return e;
    };
    auto e6 = energy_of_bin(6);
    EXPECT_FLOAT_EQ(e6[1], 0.5f);
    EXPECT_FLOAT_EQ(e6[2], 0.5f);
    EXPECT_FLOAT_EQ(energy_of_bin(0)[0], 2.0f);
    for (std::size_t k : {400u, 450u, 480u})
        for (float v : energy_of_bin(k)) EXPECT_EQ(v, 0.0f);

    std::array<float, kBandCount> ones;
    ones.fill(1.0f);
    std::array<float, kFreqBins> spread{};
    spread_band_values(spread, ones);
    for (std::size_t k = 0; k < kFreqBins; ++k) EXPECT_EQ(spread[k], k < 400 ? 1.0f : 0.0f) << k;

    const auto& t = DenoiseTables::get();
    for (std::size_t i = 0; i < 480; ++i)
        EXPECT_NEAR(t.window[i] * t.window[i] + t.window[i + 480] * t.window[i + 480], 1.0f, 1e-6);
    EXPECT_NEAR(t.window_energy_reciprocal, 1.0f / 480.0f, 1e-6);
}

TEST(NnNoiselessPitch, ZeroBufferAndBounds) {
    PitchTracker tracker;
    std::array<float, kPitchBufferSize> zeros{};
    EXPECT_EQ(tracker.find_period(zeros), 766u);
    EXPECT_EQ(tracker.last_gain(), 0.0f);

    // A pulse train of period 200 is found (or a multiple the doubling check keeps in range).
    std::array<float, kPitchBufferSize> pulses{};
    for (std::size_t i = 0; i < kPitchBufferSize; i += 200) pulses[i] = 1000.0f;
    PitchTracker t2;
    std::size_t period = 0;
    for (int i = 0; i < 3; ++i) period = t2.find_period(pulses);
    EXPECT_NEAR(static_cast<double>(period), 200.0, 2.0);
    EXPECT_GT(t2.last_gain(), 0.5f);

    // A very short period never gives less than 60.
    std::array<float, kPitchBufferSize> fast{};
    for (std::size_t i = 0; i < kPitchBufferSize; i += 20) fast[i] = 1000.0f;
    PitchTracker t3;
    for (int i = 0; i < 3; ++i) EXPECT_GE(t3.find_period(fast), 60u);

    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 3000.0f);
    PitchTracker t4;
    for (int frame = 0; frame < 20; ++frame) {
        std::array<float, kPitchBufferSize> buf{};
        for (auto& v : buf) v = noise(rng);
        const auto p = t4.find_period(buf);
        EXPECT_GE(p, 60u);
        EXPECT_LE(p, 767u);
    }
}

TEST(NnNoiselessFeatures, SilentFrameAndFirstCepstrum) {
    FrameAnalysisState state;
    state.features.fill(7.0f);
    EXPECT_TRUE(state.extract_frame_features());
    for (float f : state.features) EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(state.cepstral_index, 0u);
    EXPECT_EQ(state.pitch.last_period(), 766u);

    // A loud frame: slot 0 holds its cepstrum, and feature 41 is the mean of the squared
    // distances with every zero slot's nearest neighbour another zero slot.
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 3000.0f);
    for (auto& v : state.pitch_buffer) v = noise(rng);
    EXPECT_FALSE(state.extract_frame_features());
    EXPECT_EQ(state.cepstral_index, 1u);
    float sum = 0.0f;
    for (float c : state.cepstral_history[0]) sum += c * c;
    EXPECT_NEAR(state.features[41], sum / 8.0f - 2.1f, 1e-3f * std::abs(sum));
    for (std::size_t i = 6; i < 22; ++i) EXPECT_EQ(state.features[i], state.cepstral_history[0][i]);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(state.features[i], state.cepstral_history[0][i]);
        EXPECT_EQ(state.features[22 + i], state.cepstral_history[0][i]);
    }
}

std::vector<float> run_denoiser(FrameDenoiser& d, const std::vector<float>& input) {
    std::vector<float> out(input.size());
    for (std::size_t f = 0; f + kFrameSize <= input.size(); f += kFrameSize)
        d.denoise_frame(std::span(out).subspan(f, kFrameSize),
                        std::span(input).subspan(f, kFrameSize));
    return out;
}

TEST(NnNoiselessDenoiser, QuietInputComesBackHighPassedOneFrameLate) {
    auto model = parse_noise_model(shipped_weights());
    ASSERT_TRUE(model);
    FrameDenoiser d(std::move(*model));
    // Band energies far below 0.04 at the x32767 scale.
    std::vector<float> in(kFrameSize * 8);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 0.004f * std::sin(0.05f * static_cast<float>(i));
    const auto out = run_denoiser(d, in);

    // The reference high-pass, in the same precision.
    std::vector<float> hp(in.size());
    float m0 = 0.0f, m1 = 0.0f;
    for (std::size_t n = 0; n < in.size(); ++n) {
        const double x = in[n], y = x + m0;
        m0 = static_cast<float>(m1 - 2.0 * x + static_cast<double>(1.99599f) * y);
        m1 = static_cast<float>(x - static_cast<double>(0.996f) * y);
        hp[n] = static_cast<float>(y);
    }
    for (std::size_t n = 0; n < kFrameSize; ++n) EXPECT_NEAR(out[n], 0.0f, 1e-6f);
    for (std::size_t n = kFrameSize; n < in.size(); ++n)
        ASSERT_NEAR(out[n], hp[n - kFrameSize], 1e-5f) << n;
    for (float s : d.network().vad_state()) EXPECT_EQ(s, 0.0f);
}

TEST(NnNoiselessDenoiser, LoudFrameClearsTheTopBinsAndLowersNoise) {
    auto model = parse_noise_model(shipped_weights());
    ASSERT_TRUE(model);
    FrameDenoiser d(std::move(*model));
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 1000.0f);
    std::vector<float> in(kFrameSize * 100);
    for (auto& v : in) v = noise(rng);
    const auto out = run_denoiser(d, in);
    for (std::size_t k = 400; k < kFreqBins; ++k) EXPECT_EQ(std::abs(d.analysis().x[k]), 0.0f);
    double e_in = 0, e_out = 0;
    for (std::size_t n = in.size() / 2; n < in.size(); ++n) {
        e_in += double(in[n]) * in[n];
        e_out += double(out[n]) * out[n];
    }
    EXPECT_LT(e_out, e_in * 0.25);  // stationary white noise is lowered by more than 6 dB
}

}  // namespace
}  // namespace velmora::audio_filter_noise_cancelling::nnnoiseless
