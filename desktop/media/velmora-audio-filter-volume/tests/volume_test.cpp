#include "velmora/audio_filter_volume/volume.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace velmora::audio_filter_volume {
namespace {

using audio_filter::AudioReadResult;

class ConstantSource : public audio_filter::AudioSource {
public:
    AudioReadResult next = AudioReadResult::data(0, 1024);
    std::vector<std::int64_t> seeks;
    Status seek(std::int64_t position) override {
        seeks.push_back(position);
        return {};
    }
    AudioReadResult read(std::uint64_t channels, std::span<float> buffer) override {
        if (next.is_data())
            for (std::size_t i = 0; i < next.frames * channels; ++i) buffer[i] = 0.5f;
        return next;
    }
};

TEST(VolumeAudioFilter, GainLawAndUnityBand) {
    struct Case {
        float volume;
        bool scaled;
    };
    for (Case c : {Case{0.0f, false}, Case{-0.004f, false}, Case{0.004f, false},
                   Case{-0.005f, true}, Case{0.005f, true}, Case{3.0f, true}}) {
        auto source = std::make_shared<ConstantSource>();
        VolumeAudioFilter filter(source);
        filter.set_volume(c.volume);
        std::vector<float> buffer(1024);
        ASSERT_TRUE(filter.read(1, buffer).is_data());
        const float expected = c.scaled ? 0.5f * std::pow(10.0f, c.volume / 10.0f) : 0.5f;
        // Bit-identical inside the unity band.
        EXPECT_EQ(std::memcmp(&buffer[0], &expected, sizeof(float)), 0) << c.volume;
    }
}

TEST(VolumeAudioFilter, ScalesExactlyTheDeliveredSamplesWithoutClamping) {
    auto source = std::make_shared<ConstantSource>();
    VolumeAudioFilter filter(source);
    filter.set_volume(-10.0f);
    EXPECT_FLOAT_EQ(filter.gain(), 0.1f);
    std::vector<float> buffer(8192, 7.0f);
    auto r = filter.read(1, buffer);
    ASSERT_TRUE(r.is_data());
    EXPECT_EQ(r.frames, 1024u);
    EXPECT_FLOAT_EQ(buffer[0], 0.05f);
    EXPECT_FLOAT_EQ(buffer[1023], 0.05f);
    EXPECT_EQ(buffer[1024], 7.0f);

    filter.set_volume(10.0f);
    ASSERT_TRUE(filter.read(1, buffer).is_data());
    EXPECT_FLOAT_EQ(buffer[0], 5.0f);  // out of range, passed on as it is
}

TEST(VolumeAudioFilter, EndErrorAndSeekPassThrough) {
    auto source = std::make_shared<ConstantSource>();
    VolumeAudioFilter filter(source);
    filter.set_volume(-10.0f);
    std::vector<float> buffer(16, 3.0f);
    source->next = AudioReadResult::end();
    EXPECT_TRUE(filter.read(1, buffer).is_end());
    source->next = AudioReadResult::failure(Error("boom"));
    auto r = filter.read(1, buffer);
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(r.error.message(), "boom");
    EXPECT_EQ(buffer[0], 3.0f);
    ASSERT_TRUE(filter.seek(96000).ok());
    EXPECT_EQ(source->seeks, std::vector<std::int64_t>{96000});
    EXPECT_FLOAT_EQ(filter.gain(), 0.1f);  // the gain survives a seek
}

}  // namespace
}  // namespace velmora::audio_filter_volume
