#pragma once

// What the audio sink pulls audio from, and the small types of an output stream's set-up.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velmora/base/result.hpp"
#include "velmora/sample/sample.hpp"

namespace velmora::audio_sink {

enum class OutputSampleFormat : std::uint8_t {
    I8,
    I16,
    I24,
    I32,
    I64,
    U8,
    U16,
    U32,
    U64,
    F32,
    F64
};

// "I8" ... "F64".
std::string_view output_sample_format_name(OutputSampleFormat format);
std::optional<OutputSampleFormat> parse_output_sample_format(std::string_view name);

// The device's own buffer size, or a fixed frame count.
struct OutputBufferSize {
    std::optional<std::uint32_t> fixed_frames;
    static OutputBufferSize default_size() { return {}; }
    friend bool operator==(const OutputBufferSize&, const OutputBufferSize&) = default;
};

struct OutputConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    OutputBufferSize buffer_size;
    friend bool operator==(const OutputConfig&, const OutputConfig&) = default;
};

// "OutputConfig { channels: 2, sample_rate: 44100, buffer_size: Default }".
std::string output_config_text(const OutputConfig& config);

// The source the sink pulls from on its stream thread. It may wait briefly for a lock but never
// for audio to be produced: nothing ready is "no chunk" (nullopt), and the sink plays silence.
class AudioSinkProvider {
public:
    virtual ~AudioSinkProvider() = default;
    virtual Result<std::optional<sample::AudioSamplePtr>> next_sample() = 0;
};

using AudioSinkProviderPtr = std::shared_ptr<AudioSinkProvider>;

}  // namespace velmora::audio_sink
