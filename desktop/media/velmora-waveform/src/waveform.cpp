#include "velmora/waveform/waveform.hpp"

#include <cmath>
#include <limits>

#include "velmora/decode/decoder.hpp"

namespace velmora::waveform {
namespace {

constexpr float kSampleRate = 16000.0f;

std::uint8_t to_byte(float v) {
    const float scaled = (v + 1.0f) * 127.5f;
    if (std::isnan(scaled)) return 0;
    if (scaled <= 0) return 0;
    if (scaled >= 255) return 255;
    return static_cast<std::uint8_t>(scaled);
}

}  // namespace

std::uint64_t waveform_window_size(float pps) {
    const float q = kSampleRate / pps;
    if (!(q > 0)) return 0;  // negative or NaN
    if (q >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(q);
}

std::uint8_t waveform_low_byte(float lowest) {
    return to_byte(std::pow(lowest + 1.0f, 3.0f) - 1.0f);
}

std::uint8_t waveform_high_byte(float highest) {
    return to_byte(1.0f - std::pow(1.0f - highest, 3.0f));
}

void WaveformWindows::reset() {
    count_ = 0;
    lowest_ = std::numeric_limits<float>::max();
    highest_ = -std::numeric_limits<float>::max();
}

void WaveformWindows::close(std::vector<std::uint8_t>& out) {
    if (lowest_ == std::numeric_limits<float>::max() &&
        highest_ == -std::numeric_limits<float>::max())
        return;
    out.push_back(waveform_low_byte(lowest_));
    out.push_back(waveform_high_byte(highest_));
}

void WaveformWindows::add(std::span<const float> values, std::vector<std::uint8_t>& out) {
    if (window_size_ == 0) return;
    for (float v : values) {
        ++count_;
        if (!std::isnan(v)) {
            lowest_ = std::min(lowest_, v);
            highest_ = std::max(highest_, v);
        }
        if (count_ == window_size_) {
            const bool empty = lowest_ == std::numeric_limits<float>::max() &&
                               highest_ == -std::numeric_limits<float>::max();
            close(out);
            reset();
            // A window of nothing but NaN ends the waveform, as a window without values does.
            if (empty) {
                window_size_ = 0;
                return;
            }
        }
    }
}

void WaveformWindows::finish(std::vector<std::uint8_t>& out) {
    if (window_size_ == 0) return;
    close(out);
    reset();
}

Result<std::vector<std::uint8_t>> build_waveform(const std::filesystem::path& path, float pps) {
    auto options = decode::default_decoder_options();
    options.path = path;
    options.streams = decode::DecoderStreams::Audio;
    options.preference = decode::DecoderPreference::Automatic;
    options.audio = {sample::mono_layout(), 16000, false};
    auto opened = decode::create_decoder(std::move(options));
    if (!opened) return Error("unable to open decoder", std::move(opened).error());
    auto decoder = std::move(opened).value();

    std::vector<std::uint8_t> out;
    WaveformWindows windows(waveform_window_size(pps));
    for (;;) {
        auto item = decoder->read();
        if (!item) return Error("Failed to read audio for waveform", std::move(item).error());
        if (!*item) break;
        if ((*item)->is_video()) continue;
        auto data = (*item)->audio()->data();
        windows.add(data->values(), out);
    }
    windows.finish(out);
    return out;
}

}  // namespace velmora::waveform
