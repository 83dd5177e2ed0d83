#include "velmora/render/audio/frame.hpp"

#include <gtest/gtest.h>

namespace velmora::render {
namespace {

AudioFrame ramp(std::uint64_t samples, std::uint8_t shift) {
    AudioFrame frame = new_audio_frame(samples, shift);
    auto values = frame.buffer.values();
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i + 1);
    return frame;
}

TEST(AudioFrame, CopyBoundsAndErrors) {
    AudioFrame destination = new_audio_frame(10, 0);
    AudioFrame source = ramp(4, 0);
    ASSERT_TRUE(destination.copy_from(source, 6, 4).ok());  // ends exactly at the end
    EXPECT_EQ(destination.buffer.values()[5], 0.0f);
    EXPECT_EQ(destination.buffer.values()[6], 1.0f);
    EXPECT_EQ(destination.buffer.values()[9], 4.0f);

    struct Case {
        AudioFrame source;
        std::uint64_t offset, count;
        const char* message;
    };
    Case cases[] = {
        {ramp(4, 1), 0, 4, "Cannot copy audio frames with different channel counts"},
        {ramp(4, 0), 7, 4, "Cannot copy audio frame that exceeds the destination frame"},
        {ramp(3, 0), 0, 4,
         "Cannot copy audio frame that exceeds the source frame: self 4 - other: 3"},
    };
    for (const Case& c : cases) {
        auto status = destination.copy_from(c.source, c.offset, c.count);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message(), c.message);
    }
}

TEST(AudioFrame, AddAndItsErrors) {
    AudioFrame a = ramp(3, 1), b = ramp(3, 1);
    ASSERT_TRUE(a.add(b).ok());
    EXPECT_EQ(a.buffer.values()[5], 12.0f);
    // The channel message wins even when the sample counts differ too.
    EXPECT_EQ(a.add(ramp(4, 0)).error().message(),
              "Cannot add audio frames with different channel counts. Self 2 other 1");
    EXPECT_EQ(a.add(ramp(4, 1)).error().message(),
              "Cannot add audio frames with different sample counts. Self 3 other 4");
}

TEST(TimedAudioFrame, IsAnAudioSample) {
    TimedAudioFrame frame(ramp(1024, 0), sample::Time{48000, 48000}, 48000);
    EXPECT_EQ(frame.samples(), 1024u);
    EXPECT_EQ(frame.channel_layout(), sample::mono_layout());
    EXPECT_EQ(frame.data()->values().size(), 1024u);
    EXPECT_EQ(frame.peak(), 1024.0f);
}

}  // namespace
}  // namespace velmora::render
