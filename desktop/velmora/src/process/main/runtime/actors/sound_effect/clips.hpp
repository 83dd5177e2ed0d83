#pragma once
// The two countdown clips, WAV files built into the program (made at build time by
// make_countdown_clips.py), and the small RIFF reader that decodes them from memory.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/store/model/enums.hpp"

namespace velmora::sound_effect_actor {

// 19,812 bytes: float mono 44.1 kHz, 4,872 frames, with LIST and "id3 " chunks after the data.
std::span<const std::uint8_t> countdown_beep_wav();
// 30,376 bytes: float mono 44.1 kHz, 7,574 frames.
std::span<const std::uint8_t> countdown_sticks_wav();
std::span<const std::uint8_t> countdown_clip(store::CountdownSound sound);

// A decoded clip: interleaved samples as floats.
struct WavClip {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::vector<float> samples;
    std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// Reads a RIFF/WAVE file held in memory: 32-bit float (format 3) or 16-bit integer (format 1)
// samples, any channel count; chunks it does not know are skipped. Every size is checked
// against what the buffer holds.
Result<WavClip> read_wav(std::span<const std::uint8_t> bytes);

}  // namespace velmora::sound_effect_actor
