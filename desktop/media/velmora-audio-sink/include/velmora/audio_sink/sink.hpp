#pragma once

// The audio sink: picks the output device and a configuration, builds a stream in the chosen
// sample format and plays what the provider gives, converted by the resampler.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/audio_sink/host.hpp"
#include "velmora/audio_sink/resampler.hpp"

namespace velmora::audio_sink {

// What the data callback owns: the float scratch (1024 zeros at first, grows, never shrinks)
// and the resampler.
struct OutputCallbackState {
    std::vector<float> float_buffer = std::vector<float>(1024, 0.0f);
    AudioSinkResampler resampler;
};

// Writes the format's silent value (0, or the midpoint for unsigned formats: 128 for U8,
// 32768 for U16, ...) into every element.
void fill_equilibrium(OutputBuffer buffer);
// Converts floats[i] into element i by the format's rule (scaled in single precision, clamped
// or saturated, truncated toward zero; unsigned = signed + midpoint; NaN gives silence).
void convert_floats(std::span<const float> floats, OutputBuffer buffer);

// Fills one device buffer: silence first, then the floats the resampler gives. A read error is
// logged ("error while reading samples for audio playback: …") and the buffer stays silent.
void fill_output_buffer(OutputCallbackState& state, OutputBuffer buffer);
// Logs "Error building output sound stream: " + the error.
void log_output_stream_error(const std::string& error);

// Builds the stream for `format` with the state moved into its data callback.
Result<std::unique_ptr<OutputStream>> build_sink_stream(AudioDevice& device,
                                                        const OutputConfig& config,
                                                        OutputSampleFormat format,
                                                        std::unique_ptr<OutputCallbackState> state);

// The formats in the order they are tried: F32, I32, U32, I16, U16, I8, U8, U64, F64, I64.
std::span<const OutputSampleFormat> output_format_preference();

// The first entry of `format` passing the first of the nine passes (44.1 kHz over 48 kHz,
// stereo over mono, a common rate over the highest); nothing when none does. Each pass queries
// the device again; a failed query is returned.
Result<std::optional<OutputConfig>> choose_output_config(const AudioDevice& device,
                                                         OutputSampleFormat format);

struct ChosenOutput {
    OutputConfig config;
    OutputSampleFormat format;
};
// Tries every format; none: the warning lines and "No suitable audio output configuration found".
Result<ChosenOutput> choose_output(const AudioDevice& device);

// The device the sink would use: the override by exact name (falling back to the default with
// a warning), or the default; "Default output device is not available" when there is none.
Result<AudioDevicePtr> choose_output_device(AudioHost& host,
                                            const std::optional<std::string>& device_override);

class AudioSink {
public:
    AudioSink(AudioDevicePtr device, OutputConfig config, std::unique_ptr<OutputStream> stream)
        : device_(std::move(device)), config_(config), stream_(std::move(stream)) {}
    AudioSink(AudioSink&&) = default;
    AudioSink& operator=(AudioSink&&) = default;
    // The device handle goes first, then the stream (stopped and joined).
    ~AudioSink() {
        device_.reset();
        stream_.reset();
    }

    const OutputConfig& config() const { return config_; }

private:
    AudioDevicePtr device_;
    OutputConfig config_;
    std::unique_ptr<OutputStream> stream_;
};

// A playing sink, or an error with nothing left behind.
Result<AudioSink> create_audio_sink(AudioHost& host, std::optional<std::string> device_override,
                                    AudioSinkProviderPtr provider);

}  // namespace velmora::audio_sink
