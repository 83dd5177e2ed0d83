#pragma once

// Voice-activity detection with the Silero model (the recurrent v4 interface: inputs "input",
// "sr", "h", "c"; outputs "output", "hn", "cn") on ONNX Runtime. Mono 16 kHz samples are run in
// 30 ms windows of 480 samples; every run of consecutive windows whose speech probability is
// above 0.2 becomes one segment. No padding and no minimum durations are applied here.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/onnx/onnx.hpp"

namespace velmora::vad {

inline constexpr std::size_t kWindowSamples = 480;
inline constexpr std::int64_t kSampleRate = 16000;
inline constexpr float kSpeechThreshold = 0.2f;

// A speech stretch in ten-thousandths of a second.
struct VadSegment {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const VadSegment&) const = default;
};

// One detector: a session over the model and its recurrent state, which carries over between
// windows and between calls (a fresh detector per input). Used by one thread at a time.
class SileroVad {
public:
    const onnx::Tensor& h() const { return h_; }
    const onnx::Tensor& c() const { return c_; }

private:
    friend Result<SileroVad> create_silero_vad(const std::string& model_path);
    friend Result<std::vector<VadSegment>> detect_speech(SileroVad& vad,
                                                         std::span<const float> samples);
    std::shared_ptr<onnx::Session> session_;
    onnx::TensorI64 sample_rate_;
    onnx::Tensor h_;
    onnx::Tensor c_;
};

// Fails with "Model path does not exist: <path>" when the path has no metadata, before any
// ONNX Runtime call; otherwise with ONNX Runtime's error text.
Result<SileroVad> create_silero_vad(const std::string& model_path);

// The speech segments of `samples` (mono, 16 kHz, not checked) in time order.
Result<std::vector<VadSegment>> detect_speech(SileroVad& vad, std::span<const float> samples);

}  // namespace velmora::vad
