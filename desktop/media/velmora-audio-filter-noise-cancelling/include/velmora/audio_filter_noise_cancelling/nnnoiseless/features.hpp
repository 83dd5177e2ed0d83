#pragma once

// Per-stream analysis of the frame denoiser: the frame's spectrum and its pitch-delayed twin,
// the 42 network features with the silence decision, and the pitch enhancement that mixes the
// pitch-delayed spectrum back in.

#include <array>

#include "velmora/audio_filter_noise_cancelling/nnnoiseless/pitch.hpp"
#include "velmora/audio_filter_noise_cancelling/nnnoiseless/util.hpp"

namespace velmora::audio_filter_noise_cancelling::nnnoiseless {

struct FrameAnalysisState {
    FrameAnalysisState();

    // The pitch buffer already holds the new frame. True for a silent frame (all features 0).
    bool extract_frame_features();
    void apply_pitch_enhancement(std::span<const float> gains);

    PitchTracker pitch;
    ComplexVector x;  // the frame's spectrum
    ComplexVector p;  // the pitch-delayed spectrum
    std::array<float, kPitchBufferSize> pitch_buffer{};
    std::array<std::array<float, kBandCount>, 8> cepstral_history{};
    std::size_t cepstral_index = 0;
    std::array<float, 2> highpass_memory{};
    std::array<float, kFrameSize> synthesis_memory{};
    RealVector work;
    std::array<float, kBandCount> ex{}, ep{}, exp{};
    std::array<float, kFeatureCount> features{};
};

}  // namespace velmora::audio_filter_noise_cancelling::nnnoiseless
