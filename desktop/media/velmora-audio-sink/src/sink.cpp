#include "velmora/audio_sink/sink.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "velmora/log/log.hpp"

namespace velmora::audio_sink {

namespace {

constexpr std::string_view kTarget = "velmora_audio_sink::sink";

// Scales in single precision and truncates toward zero, saturating at the type's range.
template <typename I>
I scale_saturating(float s, float scale) {
    if (std::isnan(s)) return 0;
    const float p = s * scale;
    constexpr float lo = static_cast<float>(std::numeric_limits<I>::min());
    constexpr float hi = -lo;  // 2^(bits-1), exactly representable
    if (p >= hi) return std::numeric_limits<I>::max();
    if (p < lo) return std::numeric_limits<I>::min();
    return static_cast<I>(p);
}

template <typename I>
I scale_clamped(float s, float scale) {
    if (std::isnan(s)) return 0;
    const float p = std::clamp(s * scale, static_cast<float>(std::numeric_limits<I>::min()),
                               static_cast<float>(std::numeric_limits<I>::max()));
    return static_cast<I>(p);
}

template <typename T>
T convert_one(float s);
template <>
std::int8_t convert_one(float s) {
    return scale_clamped<std::int8_t>(s, 128.0f);
}
template <>
std::int16_t convert_one(float s) {
    return scale_clamped<std::int16_t>(s, 32768.0f);
}
template <>
std::int32_t convert_one(float s) {
    return scale_saturating<std::int32_t>(s, 2147483648.0f);
}
template <>
std::int64_t convert_one(float s) {
    return scale_saturating<std::int64_t>(s, 9223372036854775808.0f);
}
template <>
std::uint8_t convert_one(float s) {
    return static_cast<std::uint8_t>(convert_one<std::int8_t>(s) + 128);
}
template <>
std::uint16_t convert_one(float s) {
    return static_cast<std::uint16_t>(convert_one<std::int16_t>(s) + 32768);
}
template <>
std::uint32_t convert_one(float s) {
    return static_cast<std::uint32_t>(convert_one<std::int32_t>(s)) + (1u << 31);
}
template <>
std::uint64_t convert_one(float s) {
    return static_cast<std::uint64_t>(convert_one<std::int64_t>(s)) + (1ull << 63);
}
template <>
float convert_one(float s) {
    return std::isnan(s) ? 0.0f : s;
}
template <>
double convert_one(float s) {
    return std::isnan(s) ? 0.0 : static_cast<double>(s);
}

// Calls f with a typed span over the buffer.
template <typename F>
void with_elements(OutputBuffer buffer, F&& f) {
    auto as = [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        f(std::span<T>(static_cast<T*>(buffer.data), buffer.elements));
    };
    switch (buffer.format) {
        case OutputSampleFormat::I8:
            return as(static_cast<std::int8_t*>(nullptr));
        case OutputSampleFormat::I16:
            return as(static_cast<std::int16_t*>(nullptr));
        case OutputSampleFormat::I32:
            return as(static_cast<std::int32_t*>(nullptr));
        case OutputSampleFormat::I64:
            return as(static_cast<std::int64_t*>(nullptr));
        case OutputSampleFormat::U8:
            return as(static_cast<std::uint8_t*>(nullptr));
        case OutputSampleFormat::U16:
            return as(static_cast<std::uint16_t*>(nullptr));
        case OutputSampleFormat::U32:
            return as(static_cast<std::uint32_t*>(nullptr));
        case OutputSampleFormat::U64:
            return as(static_cast<std::uint64_t*>(nullptr));
        case OutputSampleFormat::F32:
            return as(static_cast<float*>(nullptr));
        case OutputSampleFormat::F64:
            return as(static_cast<double*>(nullptr));
        case OutputSampleFormat::I24:
            return;  // never chosen, no builder
    }
}

constexpr std::array<OutputSampleFormat, 10> kPreference = {
    OutputSampleFormat::F32, OutputSampleFormat::I32, OutputSampleFormat::U32,
    OutputSampleFormat::I16, OutputSampleFormat::U16, OutputSampleFormat::I8,
    OutputSampleFormat::U8,  OutputSampleFormat::U64, OutputSampleFormat::F64,
    OutputSampleFormat::I64};

}  // namespace

void fill_equilibrium(OutputBuffer buffer) {
    with_elements(buffer, [](auto elements) {
        using T = typename decltype(elements)::value_type;
        std::fill(elements.begin(), elements.end(), convert_one<T>(0.0f));
    });
}

void convert_floats(std::span<const float> floats, OutputBuffer buffer) {
    with_elements(buffer, [&](auto elements) {
        using T = typename decltype(elements)::value_type;
        const std::size_t n = std::min(floats.size(), elements.size());
        for (std::size_t i = 0; i < n; ++i) elements[i] = convert_one<T>(floats[i]);
    });
}

void fill_output_buffer(OutputCallbackState& state, OutputBuffer buffer) {
    fill_equilibrium(buffer);
    if (state.float_buffer.size() < buffer.elements)
        state.float_buffer = std::vector<float>(buffer.elements, 0.0f);
    auto read =
        state.resampler.read_samples(std::span<float>(state.float_buffer.data(), buffer.elements));
    if (!read) {
        if (log::level_enabled(log::Level::Error)) {
            log::error(kTarget, "error while reading samples for audio playback: {}",
                       read.error().chain_text());
        }
        return;
    }
    convert_floats(std::span<const float>(state.float_buffer.data(), *read), buffer);
}

void log_output_stream_error(const std::string& error) {
    log::error(kTarget, "Error building output sound stream: {}", error);
}

Result<std::unique_ptr<OutputStream>> build_sink_stream(
    AudioDevice& device, const OutputConfig& config, OutputSampleFormat format,
    std::unique_ptr<OutputCallbackState> state) {
    if (format == OutputSampleFormat::I24) return Err("I24 output is not supported");
    std::shared_ptr<OutputCallbackState> owned = std::move(state);
    return device.build_output_stream(
        config, format, [owned](OutputBuffer buffer) { fill_output_buffer(*owned, buffer); },
        [](const std::string& error) { log_output_stream_error(error); });
}

std::span<const OutputSampleFormat> output_format_preference() {
    return kPreference;
}

std::string supported_output_range_text(const SupportedOutputRange& range) {
    const std::string buffer =
        range.buffer_size ? fmt::format("Range {{ min: {}, max: {} }}", range.buffer_size->first,
                                        range.buffer_size->second)
                          : std::string("Unknown");
    return fmt::format(
        "SupportedOutputRange {{ channels: {}, min_sample_rate: {}, max_sample_rate: {}, "
        "buffer_size: {}, sample_format: {} }}",
        range.channels, range.min_sample_rate, range.max_sample_rate, buffer,
        output_sample_format_name(range.sample_format));
}

Result<std::optional<OutputConfig>> choose_output_config(const AudioDevice& device,
                                                         OutputSampleFormat format) {
    struct Pass {
        int channels;        // 0: any
        std::uint32_t rate;  // 0: the entry's maximum
    };
    static constexpr std::array<Pass, 9> kPasses = {{{2, 44100},
                                                     {2, 48000},
                                                     {1, 44100},
                                                     {1, 48000},
                                                     {2, 0},
                                                     {1, 0},
                                                     {0, 44100},
                                                     {0, 48000},
                                                     {0, 0}}};
    for (const Pass& pass : kPasses) {
        auto ranges = device.supported_output_configs();
        if (!ranges) return Err(std::move(ranges).error());
        for (const SupportedOutputRange& range : *ranges) {
            if (range.sample_format != format) continue;
            if (pass.channels != 0 && range.channels != pass.channels) continue;
            if (pass.rate != 0 &&
                (range.min_sample_rate > pass.rate || pass.rate > range.max_sample_rate))
                continue;
            const std::uint32_t rate = pass.rate != 0 ? pass.rate : range.max_sample_rate;
            return std::optional<OutputConfig>(
                OutputConfig{range.channels, rate, OutputBufferSize::default_size()});
        }
    }
    return std::optional<OutputConfig>();
}

Result<ChosenOutput> choose_output(const AudioDevice& device) {
    for (OutputSampleFormat format : kPreference) {
        auto config = choose_output_config(device, format);
        if (!config) return Err(std::move(config).error());
        if (*config) {
            log::info(kTarget, "Using audio output configuration: {} with format: {}",
                      output_config_text(**config), output_sample_format_name(format));
            return ChosenOutput{**config, format};
        }
    }
    log::warn(kTarget, "No suitable audio output configuration found. Dumping supported configs:");
    auto ranges = device.supported_output_configs();
    if (!ranges) return Err(std::move(ranges).error());
    for (const SupportedOutputRange& range : *ranges)
        log::warn(kTarget, "Supported config: {}", supported_output_range_text(range));
    return Err("No suitable audio output configuration found");
}

Result<AudioDevicePtr> choose_output_device(AudioHost& host,
                                            const std::optional<std::string>& device_override) {
    if (device_override) {
        auto devices = host.output_devices();
        if (!devices) return Err(std::move(devices).error());
        for (AudioDevicePtr& device : *devices) {
            auto name = device->name();
            if (!name || *name != *device_override) continue;
            auto again = device->name();
            log::info(kTarget, "Using override audio output device: {}",
                      again ? *again : std::string("Unknown"));
            return std::move(device);
        }
        log::warn(kTarget, "Override audio output device not found: {}, falling back to default",
                  *device_override);
    }
    auto device = host.default_output_device();
    if (!device) return Err("Default output device is not available");
    return std::move(*device);
}

Result<AudioSink> create_audio_sink(AudioHost& host, std::optional<std::string> device_override,
                                    AudioSinkProviderPtr provider) {
    auto device = choose_output_device(host, device_override);
    if (!device) return Err(std::move(device).error());
    auto chosen = choose_output(**device);
    if (!chosen) return Err(std::move(chosen).error());
    auto state = std::make_unique<OutputCallbackState>(
        OutputCallbackState{std::vector<float>(1024, 0.0f),
                            AudioSinkResampler(chosen->config.sample_rate, chosen->config.channels,
                                               std::move(provider))});
    auto stream = build_sink_stream(**device, chosen->config, chosen->format, std::move(state));
    if (!stream) return Err(std::move(stream).error());
    if (auto played = (*stream)->play(); !played) return Err(std::move(played).error());
    return AudioSink(std::move(*device), chosen->config, std::move(*stream));
}

}  // namespace velmora::audio_sink
