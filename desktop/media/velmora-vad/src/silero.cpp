#include "velmora/vad/silero.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "velmora/store/ticks.hpp"

namespace velmora::vad {
namespace {

constexpr std::int64_t kStateShape[] = {2, 1, 64};

bool has_output(const onnx::Session& session, const char* name) {
    const auto& names = session.output_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

Status check_state(const onnx::Tensor& t, const char* name) {
    if (t.data.size() != onnx::Tensor::element_count(kStateShape))
        return Err(fmt::format("{} has {} elements, not 2 x 1 x 64", name, t.data.size()));
    return ok();
}

}  // namespace

Result<SileroVad> create_silero_vad(const std::string& model_path) {
    std::error_code ec;
    const auto metadata = std::filesystem::status(model_path, ec);
    if (ec || !std::filesystem::exists(metadata))
        return Err("Model path does not exist: " + model_path);
    std::ifstream in(model_path, std::ios::binary);
    if (!in) return Err("Model path does not exist: " + model_path);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};

    SileroVad vad;
    vad.session_ = VELMORA_TRY(onnx::Session::from_bytes(bytes));
    // The model declares the rate either as a scalar or as a one-element vector.
    auto sr = vad.session_->input_fact("sr");
    const bool scalar_rate = sr.ok() && sr->shape.empty();
    vad.sample_rate_ = onnx::TensorI64{
        scalar_rate ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{1}, {kSampleRate}};
    vad.h_ = onnx::Tensor::zeros({2, 1, 64});
    vad.c_ = onnx::Tensor::zeros({2, 1, 64});
    return vad;
}

Result<std::vector<VadSegment>> detect_speech(SileroVad& vad, std::span<const float> samples) {
    std::vector<VadSegment> segments;
    if (samples.empty()) return segments;
    const onnx::Session& session = *vad.session_;
    // A model lacking an output fails before its first run.
    if (!has_output(session, "hn")) return Err("Failed to get hn");
    if (!has_output(session, "cn")) return Err("Failed to get cn");
    if (!has_output(session, "output")) return Err("Failed to get output");
    static const std::vector<std::string> kOutputs = {"hn", "cn", "output"};

    onnx::Tensor window = onnx::Tensor::zeros({1, static_cast<std::int64_t>(kWindowSamples)});
    bool speech = false;
    VadSegment current;
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < samples.size(); ++i) {
        const std::size_t n = std::min(kWindowSamples, samples.size() - offset);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(offset), n, window.data.begin());
        std::fill(window.data.begin() + static_cast<std::ptrdiff_t>(n), window.data.end(), 0.0f);
        const double t0 = static_cast<double>(i) * static_cast<double>(kWindowSamples) /
                          static_cast<double>(kSampleRate);
        const double t1 = t0 + 0.03;

        auto outputs = VELMORA_TRY(session.run_mixed(
            {{"input", &window}, {"sr", &vad.sample_rate_}, {"h", &vad.h_}, {"c", &vad.c_}},
            kOutputs));
        VELMORA_TRY(check_state(outputs[0], "hn"));
        VELMORA_TRY(check_state(outputs[1], "cn"));
        vad.h_.data = std::move(outputs[0].data);
        vad.c_.data = std::move(outputs[1].data);
        const onnx::Tensor& output = outputs[2];
        if (output.shape.size() != 2 || output.data.empty())
            return Err("output is not a two-dimensional tensor");
        const float p = output.data[0];

        if (p > kSpeechThreshold) {
            if (!speech) {
                current.start = store::round_to_ten_thousandths(t0);
                speech = true;
            }
            current.end = store::round_to_ten_thousandths(t1);
        } else if (speech) {
            segments.push_back(current);
            speech = false;
        }
        offset += n;
    }
    if (speech) segments.push_back(current);
    return segments;
}

}  // namespace velmora::vad
