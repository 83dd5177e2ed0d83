#pragma once

// The frame denoiser: high-pass, analysis, network gains, pitch enhancement and overlap-add
// synthesis of one 480-sample frame (output one frame late).

#include <memory>

#include "velmora/audio_filter_noise_cancelling/model_slot.hpp"
#include "velmora/audio_filter_noise_cancelling/nnnoiseless/features.hpp"
#include "velmora/audio_filter_noise_cancelling/nnnoiseless/rnn.hpp"

namespace velmora::audio_filter_noise_cancelling::nnnoiseless {

using SharedNoiseModelSlot = std::shared_ptr<ModelSlot<NoiseModel>>;

class FrameDenoiser {
public:
    explicit FrameDenoiser(NoiseModel model);

    // `input` holds exactly kFrameSize samples at the x32767 scale; writes kFrameSize samples to
    // `output`. Returns the voice probability (0 for a silent frame).
    float denoise_frame(std::span<float> output, std::span<const float> input);

    const FrameAnalysisState& analysis() const { return analysis_; }
    const NoiseNetworkState& network() const { return network_; }

private:
    void overlap_add_synthesis(std::span<float> output);

    NoiseNetworkState network_;
    FrameAnalysisState analysis_;
    std::array<float, kBandCount> previous_gains_{};
    ComplexVector scratch_;
};

}  // namespace velmora::audio_filter_noise_cancelling::nnnoiseless
