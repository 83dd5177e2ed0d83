#pragma once

// A 32-bit float mono WAV at 48 kHz, written by the project's encoder (its Wav form) rather
// than by hand.

#include <filesystem>
#include <memory>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/encode/encoder.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::dev {

inline Status write_float_wav(const std::filesystem::path& path, std::vector<float> samples) {
    auto encoder =
        TRY(encode::create_encoder({.output_path = path, .audio_codec = encode::AudioCodec::Wav}));
    TRY(encoder->send_audio_sample(std::make_shared<sample::test::MemoryAudioSample>(
        48000, sample::mono_layout(), sample::Time{0, 48000}, std::move(samples))));
    return encoder->finish();
}

}  // namespace velmora::dev
