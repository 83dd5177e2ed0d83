#include "velmora/audio_sink/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "velmora/log/capture.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::audio_sink {
namespace {

class QueueProvider : public AudioSinkProvider {
public:
    std::deque<sample::AudioSamplePtr> chunks;
    int calls = 0;
    Result<std::optional<sample::AudioSamplePtr>> next_sample() override {
        ++calls;
        if (chunks.empty()) return std::optional<sample::AudioSamplePtr>();
        auto c = chunks.front();
        chunks.pop_front();
        return std::optional(c);
    }
};

// Channel c of every frame holds (c + 1) / 10.
sample::AudioSamplePtr chunk(std::uint32_t rate, std::uint32_t channels, std::size_t frames) {
    std::vector<float> values(frames * channels);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(i % channels + 1) / 10.0f;
    auto layout = channels == 1   ? sample::mono_layout()
                  : channels == 2 ? sample::stereo_layout()
                                  : sample::custom_layout(channels);
    return std::make_shared<sample::test::MemoryAudioSample>(rate, layout, sample::Time{0, 1},
                                                             std::move(values));
}

TEST(AudioSinkResampler, NothingAskedOrNothingThere) {
    auto provider = std::make_shared<QueueProvider>();
    AudioSinkResampler resampler(48000, 2, provider);
    std::vector<float> none;
    EXPECT_EQ(*resampler.read_samples(none), 0u);
    EXPECT_EQ(provider->calls, 0);
    std::vector<float> buffer(480, 9.0f);
    EXPECT_EQ(*resampler.read_samples(buffer), 0u);
    EXPECT_FALSE(resampler.has_converter());
    EXPECT_EQ(buffer[0], 9.0f);
}

TEST(AudioSinkResampler, BlocksOf1024FramesDrainIntoSmallBuffers) {
    auto provider = std::make_shared<QueueProvider>();
    for (int i = 0; i < 3; ++i) provider->chunks.push_back(chunk(48000, 1, 480));
    AudioSinkResampler resampler(48000, 2, provider);
    std::vector<float> buffer(480);
    // The first block leaves the graph once 1024 frames went in: three chunks are asked for.
    EXPECT_EQ(*resampler.read_samples(buffer), 480u);
    EXPECT_EQ(provider->calls, 3);
    for (float v : buffer) ASSERT_NEAR(v, 0.1f * std::sqrt(0.5f), 1e-3);  // mono spread to stereo
    // The rest of the 2048-float block is served from the pending chunk.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(*resampler.read_samples(buffer), 480u);
    EXPECT_EQ(provider->calls, 3);
    // 128 floats remain, then the graph holds only 416 frames and the provider is dry.
    EXPECT_EQ(*resampler.read_samples(buffer), 128u);
    EXPECT_EQ(provider->calls, 4);
}

TEST(AudioSinkResampler, SixChannelDeviceMatrix) {
    struct Case {
        std::uint32_t input_channels;
        const char* log;
        std::vector<float> first_frame;
    };
    const std::vector<Case> cases = {
        {1,
         "Large channel layout detected (6 channels), using custom resampler matrix: [[1.0, 0.0, "
         "1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0]] (stride: 2)",
         {0.1f, 0.1f, 0, 0, 0, 0}},
        {2,
         "Large channel layout detected (6 channels), using custom resampler matrix: [[1.0, 0.0, "
         "0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0]] (stride: 2)",
         {0.1f, 0.2f, 0, 0, 0, 0}},
        // Wider input: one column per input channel, the extra ones silent.
        {4,
         "Large channel layout detected (6 channels), using custom resampler matrix: [[1.0, 0.0, "
         "0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, "
         "0.0, 0.0, 0.0, 0.0, 0.0]] (stride: 4)",
         {0.1f, 0.2f, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        log::LogCapture logs;
        auto provider = std::make_shared<QueueProvider>();
        provider->chunks.push_back(chunk(48000, c.input_channels, 1024));
        AudioSinkResampler resampler(48000, 6, provider);
        std::vector<float> buffer(6 * 1024);
        ASSERT_EQ(*resampler.read_samples(buffer), buffer.size()) << c.input_channels;
        EXPECT_TRUE(logs.contains(log::Level::Info, c.log)) << c.input_channels;
        for (std::size_t ch = 0; ch < 6; ++ch)
            EXPECT_NEAR(buffer[6 * 100 + ch], c.first_frame[ch], 1e-5) << c.input_channels;
    }
}

TEST(AudioSinkResampler, UpsamplesAndRefusesAnotherRateLater) {
    auto provider = std::make_shared<QueueProvider>();
    for (int i = 0; i < 20; ++i) provider->chunks.push_back(chunk(44100, 1, 441));
    AudioSinkResampler resampler(48000, 1, provider);
    std::vector<float> buffer(1024 * 8);
    auto got = resampler.read_samples(buffer);
    ASSERT_TRUE(got.ok()) << got.error().chain_text();
    // 8820 frames at 44.1 kHz make about 9600 at 48 kHz, handed out in whole 1024-frame blocks.
    EXPECT_EQ(*got, 1024u * 8);
    EXPECT_NEAR(buffer[4000], 0.1f, 1e-3);

    provider->chunks.assign({chunk(48000, 1, 480)});
    std::vector<float> more(1024 * 4);
    auto refused = resampler.read_samples(more);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "unable to resample audio");
}

TEST(AudioSinkResampler, FailedBuildTriesAgainWithTheNextChunk) {
    auto provider = std::make_shared<QueueProvider>();
    provider->chunks = {chunk(0, 1, 480), chunk(0, 1, 480), chunk(48000, 1, 1024)};
    AudioSinkResampler resampler(48000, 1, provider);
    std::vector<float> buffer(1024);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(resampler.read_samples(buffer).ok());
        EXPECT_FALSE(resampler.has_converter());
        EXPECT_EQ(provider->calls, i + 1);  // one chunk consumed per call
    }
    EXPECT_EQ(*resampler.read_samples(buffer), 1024u);
}

}  // namespace
}  // namespace velmora::audio_sink
