#pragma once

// Our own small interface to the system's audio output: devices, their supported
// configurations and output streams that call a data callback on a thread of their own. The
// real back end is PulseAudio (`create_pulse_audio_host`); tests use the fake host of
// velmora-audio-sink-testing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/audio_sink/provider.hpp"
#include "velmora/base/result.hpp"

namespace velmora::audio_sink {

struct SupportedOutputRange {
    std::uint16_t channels = 0;
    std::uint32_t min_sample_rate = 0;
    std::uint32_t max_sample_rate = 0;
    // Range of frame counts, or unknown; the sink ignores it.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> buffer_size;
    OutputSampleFormat sample_format = OutputSampleFormat::F32;
};

// "SupportedOutputRange { channels: 2, min_sample_rate: 44100, max_sample_rate: 44100,
// buffer_size: Unknown, sample_format: F32 }".
std::string supported_output_range_text(const SupportedOutputRange& range);

// A device buffer handed to the data callback: `elements` values of `format`, interleaved.
struct OutputBuffer {
    void* data = nullptr;
    std::size_t elements = 0;
    OutputSampleFormat format = OutputSampleFormat::F32;
};

using OutputDataCallback = std::function<void(OutputBuffer)>;
// "the device is no longer available" or a back end's own description.
using OutputErrorCallback = std::function<void(const std::string&)>;

// A built stream. Destroying it stops the stream and waits until its thread has ended; the
// callbacks are released by then.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual Status play() = 0;
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    virtual Result<std::string> name() const = 0;
    // Queried anew on every call.
    virtual Result<std::vector<SupportedOutputRange>> supported_output_configs() const = 0;
    // On failure both callbacks are released before the call returns.
    virtual Result<std::unique_ptr<OutputStream>> build_output_stream(
        const OutputConfig& config, OutputSampleFormat format, OutputDataCallback data,
        OutputErrorCallback error) = 0;
};

using AudioDevicePtr = std::shared_ptr<AudioDevice>;

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // None when the system has no default output device (or no server).
    virtual std::optional<AudioDevicePtr> default_output_device() = 0;
    virtual Result<std::vector<AudioDevicePtr>> output_devices() = 0;
};

// The devices of the PulseAudio server (its sinks, in its order, named by sink name).
std::unique_ptr<AudioHost> create_pulse_audio_host();

}  // namespace velmora::audio_sink
