#pragma once

// A media file's audio as two bytes per window of 1/pps seconds: the lowest and the highest
// value, lifted by cubic curves so that quiet passages stay visible (0 is −1, 127 silence, 255 +1).

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "velmora/base/result.hpp"

namespace velmora::waveform {

// Decodes the audio as 16 kHz mono. An audio sample without values is passed over; a read
// error fails the whole waveform ("Failed to read audio for waveform" over the cause), so that
// a cut waveform is never taken for the file's.
Result<std::vector<std::uint8_t>> build_waveform(const std::filesystem::path& path, float pps);

// Values per window: 16000 / pps, truncated (0 for a negative, NaN or above-16000 rate).
std::uint64_t waveform_window_size(float pps);

// The two bytes of one window's lowest and highest value.
std::uint8_t waveform_low_byte(float lowest);
std::uint8_t waveform_high_byte(float highest);

// The windows of a sequence of values (the builder's core, over values already decoded).
class WaveformWindows {
public:
    explicit WaveformWindows(std::uint64_t window_size) : window_size_(window_size) { reset(); }
    // Feeds values; completed windows append their two bytes to `out`.
    void add(std::span<const float> values, std::vector<std::uint8_t>& out);
    // The last, shorter window, if it took any value.
    void finish(std::vector<std::uint8_t>& out);

private:
    void reset();
    void close(std::vector<std::uint8_t>& out);
    std::uint64_t window_size_;
    std::uint64_t count_ = 0;
    float lowest_ = 0, highest_ = 0;
};

}  // namespace velmora::waveform
