#include "velmora/audio_sink/sink.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "velmora/audio_sink/fake_host.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::audio_sink {
namespace {

using test::FakeDevice;
using test::FakeHost;
using F = OutputSampleFormat;

SupportedOutputRange range(std::uint16_t channels, std::uint32_t min, std::uint32_t max, F format) {
    return {channels, min, max, std::nullopt, format};
}

class QueueProvider : public AudioSinkProvider {
public:
    std::deque<Result<std::optional<sample::AudioSamplePtr>>> answers;
    int calls = 0;
    Result<std::optional<sample::AudioSamplePtr>> next_sample() override {
        ++calls;
        if (answers.empty()) return std::optional<sample::AudioSamplePtr>();
        auto a = std::move(answers.front());
        answers.pop_front();
        return a;
    }
};

TEST(ChooseOutput, PassesAndFormats) {
    struct Case {
        const char* what;
        std::vector<SupportedOutputRange> ranges;
        OutputConfig config;
        F format;
    };
    const std::vector<Case> cases = {
        {"F32 in any shape beats I16 at 44.1 kHz",
         {range(2, 96000, 96000, F::F32), range(2, 8000, 192000, F::I16)},
         {2, 96000, {}},
         F::F32},
        {"44.1 kHz preferred to 48 kHz", {range(2, 8000, 192000, F::F32)}, {2, 44100, {}}, F::F32},
        {"mono at a common rate before stereo at the maximum",
         {range(2, 96000, 96000, F::F32), range(1, 44100, 48000, F::F32)},
         {1, 44100, {}},
         F::F32},
        {"six channels at 48 kHz", {range(6, 48000, 48000, F::F32)}, {6, 48000, {}}, F::F32},
        {"the earlier of two passing entries",
         {range(2, 44100, 48000, F::I16), range(2, 44100, 44100, F::I16)},
         {2, 44100, {}},
         F::I16},
        {"I32 before I16 and U8",
         {range(2, 44100, 44100, F::U8), range(2, 44100, 44100, F::I16),
          range(1, 22050, 22050, F::I32)},
         {1, 22050, {}},
         F::I32},
    };
    for (const Case& c : cases) {
        FakeDevice device;
        device.ranges = c.ranges;
        device.ranges.front().buffer_size = std::make_pair(64u, 4096u);  // ignored
        auto chosen = choose_output(device);
        ASSERT_TRUE(chosen.ok()) << c.what;
        EXPECT_EQ(chosen->config, c.config) << c.what;
        EXPECT_EQ(chosen->format, c.format) << c.what;
    }
}

TEST(ChooseOutput, NothingSuitableDumpsTheList) {
    log::LogCapture logs;
    FakeDevice device;
    device.ranges = {range(2, 44100, 48000, F::I24), range(1, 8000, 8000, F::I24)};
    auto chosen = choose_output(device);
    ASSERT_FALSE(chosen.ok());
    EXPECT_EQ(chosen.error().message(), "No suitable audio output configuration found");
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message,
              "No suitable audio output configuration found. Dumping supported configs:");
    EXPECT_EQ(lines[1].message,
              "Supported config: SupportedOutputRange { channels: 2, min_sample_rate: 44100, "
              "max_sample_rate: 48000, buffer_size: Unknown, sample_format: I24 }");

    device.fail_query = true;
    EXPECT_EQ(choose_output(device).error().message(), "query failed");
}

TEST(ChooseOutputDevice, OverrideAndFallback) {
    log::LogCapture logs;
    FakeHost host;
    auto make = [](std::optional<std::string> name) {
        auto d = std::make_shared<FakeDevice>();
        d->device_name = std::move(name);
        return d;
    };
    auto unreadable = make(std::nullopt), speakers = make("Speakers"), first = make("USB"),
         second = make("USB"), empty = make("");
    host.devices = {unreadable, speakers, first, second, empty};
    host.default_device = speakers;

    EXPECT_EQ(*choose_output_device(host, "USB"), first);
    EXPECT_TRUE(logs.contains(log::Level::Info, "Using override audio output device: USB"));
    EXPECT_EQ(*choose_output_device(host, std::string()), empty);  // empty is an override
    for (const char* near : {"usb", "USB "}) {
        EXPECT_EQ(*choose_output_device(host, std::string(near)), speakers);
        EXPECT_TRUE(logs.contains(log::Level::Warn,
                                  "Override audio output device not found: " + std::string(near) +
                                      ", falling back to default"));
    }
    EXPECT_EQ(*choose_output_device(host, std::nullopt), speakers);

    host.fail_listing = true;
    EXPECT_EQ(choose_output_device(host, "USB").error().message(), "listing failed");
    host.default_device = nullptr;
    EXPECT_EQ(choose_output_device(host, std::nullopt).error().message(),
              "Default output device is not available");
}

template <typename T>
std::vector<T> convert(std::vector<float> floats, F format) {
    std::vector<T> out(floats.size());
    convert_floats(floats, OutputBuffer{out.data(), out.size(), format});
    return out;
}

TEST(OutputConversion, EveryFormat) {
    const std::vector<float> in = {1.0f, -1.0f, 0.5f, 1.5f, NAN, 0.0f};
    EXPECT_EQ(convert<std::int8_t>(in, F::I8),
              (std::vector<std::int8_t>{127, -128, 64, 127, 0, 0}));
    EXPECT_EQ(convert<std::int16_t>(in, F::I16),
              (std::vector<std::int16_t>{32767, -32768, 16384, 32767, 0, 0}));
    EXPECT_EQ(
        convert<std::int32_t>(in, F::I32),
        (std::vector<std::int32_t>{2147483647, -2147483647 - 1, 1073741824, 2147483647, 0, 0}));
    EXPECT_EQ(convert<std::int64_t>(in, F::I64)[0], INT64_MAX);
    EXPECT_EQ(convert<std::int64_t>(in, F::I64)[1], INT64_MIN);
    EXPECT_EQ(convert<std::uint8_t>(in, F::U8),
              (std::vector<std::uint8_t>{255, 0, 192, 255, 128, 128}));
    EXPECT_EQ(convert<std::uint16_t>(in, F::U16),
              (std::vector<std::uint16_t>{65535, 0, 49152, 65535, 32768, 32768}));
    EXPECT_EQ(convert<std::uint32_t>(in, F::U32)[0], 4294967295u);
    EXPECT_EQ(convert<std::uint32_t>(in, F::U32)[1], 0u);
    EXPECT_EQ(convert<std::uint64_t>(in, F::U64)[0], 18446744073709551615ull);
    EXPECT_EQ(convert<std::uint64_t>(in, F::U64)[4], 1ull << 63);
    EXPECT_EQ(convert<double>(in, F::F64)[2], 0.5);
    EXPECT_EQ(convert<float>(in, F::F32)[3], 1.5f);
    EXPECT_EQ(convert<float>(in, F::F32)[4], 0.0f);
}

template <typename T>
std::vector<T> silence(F format) {
    std::vector<T> out(4, T(7));
    fill_equilibrium(OutputBuffer{out.data(), out.size(), format});
    return out;
}

TEST(OutputConversion, SilencePerFormat) {
    EXPECT_EQ(silence<std::uint8_t>(F::U8), std::vector<std::uint8_t>(4, 128));
    EXPECT_EQ(silence<std::uint16_t>(F::U16), std::vector<std::uint16_t>(4, 32768));
    EXPECT_EQ(silence<std::uint32_t>(F::U32), std::vector<std::uint32_t>(4, 1u << 31));
    EXPECT_EQ(silence<std::uint64_t>(F::U64), std::vector<std::uint64_t>(4, 1ull << 63));
    EXPECT_EQ(silence<std::int16_t>(F::I16), std::vector<std::int16_t>(4, 0));
    EXPECT_EQ(silence<double>(F::F64), std::vector<double>(4, 0.0));
}

sample::AudioSamplePtr chunk(std::uint32_t rate, std::uint32_t channels, std::size_t frames,
                             float value = 0.5f) {
    return std::make_shared<sample::test::MemoryAudioSample>(
        rate, channels == 1 ? sample::mono_layout() : sample::custom_layout(channels),
        sample::Time{0, 1}, std::vector<float>(frames * channels, value));
}

TEST(FillOutputBuffer, ErrorsShortReadsAndGrowth) {
    log::LogCapture logs;
    auto provider = std::make_shared<QueueProvider>();
    OutputCallbackState state{std::vector<float>(1024, 0.0f),
                              AudioSinkResampler(48000, 1, provider)};

    // Nothing to play: silence without error.
    std::vector<std::uint8_t> u8(2048, 0);
    fill_output_buffer(state, OutputBuffer{u8.data(), u8.size(), F::U8});
    EXPECT_EQ(u8, std::vector<std::uint8_t>(2048, 128));
    EXPECT_EQ(state.float_buffer.size(), 2048u);  // grown to the larger buffer

    // A provider error costs one silent buffer and one error line.
    provider->answers.push_back(Err("decoder gone"));
    std::vector<std::int16_t> i16(1024, 5);
    fill_output_buffer(state, OutputBuffer{i16.data(), i16.size(), F::I16});
    EXPECT_EQ(i16, std::vector<std::int16_t>(1024, 0));
    EXPECT_TRUE(logs.contains(log::Level::Error,
                              "error while reading samples for audio playback: decoder gone"));
    EXPECT_EQ(state.float_buffer.size(), 2048u);  // never shrinks

    // A short read: 1024 mono frames at the device rate fill the first part only.
    provider->answers.push_back(std::optional(chunk(48000, 1, 1024)));
    std::vector<std::int16_t> out(1500, 5);
    fill_output_buffer(state, OutputBuffer{out.data(), out.size(), F::I16});
    EXPECT_NE(out[100], 0);
    EXPECT_EQ(out[1024], 0);
    EXPECT_EQ(out[1499], 0);
}

TEST(CreateAudioSink, PlaysOrLeavesNothingBehind) {
    log::LogCapture logs;
    FakeHost host;
    auto device = std::make_shared<FakeDevice>();
    device->device_name = "Speakers";
    device->ranges = {range(2, 44100, 44100, F::I16)};
    host.default_device = device;

    auto provider = std::make_shared<QueueProvider>();
    {
        auto sink = create_audio_sink(host, std::nullopt, provider);
        ASSERT_TRUE(sink.ok()) << sink.error().message();
        EXPECT_EQ(sink->config(), (OutputConfig{2, 44100, {}}));
        EXPECT_TRUE(device->stream_log->playing);
        EXPECT_TRUE(logs.contains(log::Level::Info,
                                  "Using audio output configuration: OutputConfig { channels: 2, "
                                  "sample_rate: 44100, buffer_size: Default } with format: I16"));
        std::vector<std::int16_t> buffer(512, 3);
        device->last_stream->pump(buffer.data(), buffer.size());
        EXPECT_EQ(buffer, std::vector<std::int16_t>(512, 0));
        device->last_stream->fail("The requested device is no longer available.");
        EXPECT_TRUE(logs.contains(
            log::Level::Error,
            "Error building output sound stream: The requested device is no longer available."));
    }
    EXPECT_TRUE(device->stream_log->released);
    EXPECT_EQ(provider.use_count(), 1);

    for (bool fail_build : {true, false}) {
        device->fail_build = fail_build;
        device->fail_play = !fail_build;
        device->stream_log = std::make_shared<test::FakeStreamLog>();
        auto failed = create_audio_sink(host, std::nullopt, provider);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message(), fail_build ? "build failed" : "play failed");
        EXPECT_EQ(device->stream_log->released, !fail_build);
        EXPECT_EQ(provider.use_count(), 1);  // the provider reference is gone
    }
}

}  // namespace
}  // namespace velmora::audio_sink
