#include "velmora/audio_sink/provider.hpp"

#include <array>

#include <fmt/format.h>

namespace velmora::audio_sink {

namespace {
constexpr std::array<std::string_view, 11> kNames = {"I8",  "I16", "I24", "I32", "I64", "U8",
                                                     "U16", "U32", "U64", "F32", "F64"};
}

std::string_view output_sample_format_name(OutputSampleFormat format) {
    return kNames[static_cast<std::size_t>(format)];
}

std::optional<OutputSampleFormat> parse_output_sample_format(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return static_cast<OutputSampleFormat>(i);
    return std::nullopt;
}

std::string output_config_text(const OutputConfig& config) {
    const std::string buffer = config.buffer_size.fixed_frames
                                   ? fmt::format("Fixed({})", *config.buffer_size.fixed_frames)
                                   : std::string("Default");
    return fmt::format("OutputConfig {{ channels: {}, sample_rate: {}, buffer_size: {} }}",
                       config.channels, config.sample_rate, buffer);
}

}  // namespace velmora::audio_sink
