#include <gtest/gtest.h>

#include "velmora/encode/ffmpeg.hpp"
#include "velmora/encode/timing.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::encode {
namespace {

using sample::Time;
using sample::test::MemoryAudioSample;
using sample::test::MemoryVideoSample;

TEST(AudioFrames, SampleCountFollowsTheValuesAndTheLayout) {
    struct Case {
        sample::AudioSampleChannelLayout layout;
        std::size_t values;
        int nb_samples;
        int channels;
    } cases[] = {
        {sample::stereo_layout(), 960, 480, 2},
        {sample::custom_layout(6), 12, 2, 6},
        {sample::stereo_layout(), 961, 480, 2},
        {sample::mono_layout(), 5, 5, 1},
    };
    for (const auto& c : cases) {
        MemoryAudioSample chunk(48000, c.layout, Time{0, 48000},
                                std::vector<float>(c.values, 0.5f));
        auto frame = audio_sample_to_frame(chunk);
        ASSERT_TRUE(frame.ok());
        EXPECT_EQ((*frame)->nb_samples, c.nb_samples);
        EXPECT_EQ((*frame)->linesize[0], int(c.values * 4));
        EXPECT_EQ((*frame)->format, AV_SAMPLE_FMT_FLT);
        EXPECT_EQ((*frame)->ch_layout.nb_channels, c.channels);
        EXPECT_EQ((*frame)->data[0],
                  reinterpret_cast<const std::uint8_t*>(chunk.data()->values().data()));
    }
    MemoryAudioSample none(48000, sample::custom_layout(0), Time{0, 48000}, {1.0f});
    auto refused = audio_sample_to_frame(none);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "Custom layout of 0 channels");
}

TEST(VideoFrames, PlanesPointIntoTheSample) {
    auto frame_sample = sample::test::grey_nv12_frame(4, 2, Time{0, 30});
    auto frame = video_sample_to_frame(*frame_sample);
    auto planes = frame_sample->data()->view()->planes();
    EXPECT_EQ(frame->format, AV_PIX_FMT_NV12);
    EXPECT_EQ(frame->width, 4);
    EXPECT_EQ(frame->data[0], reinterpret_cast<const std::uint8_t*>(planes[0].data.data()));
    EXPECT_EQ(frame->data[1], reinterpret_cast<const std::uint8_t*>(planes[1].data.data()));
    EXPECT_EQ(frame->linesize[0], 4);
    EXPECT_EQ(frame->linesize[1], 4);
    for (int i = 2; i < AV_NUM_DATA_POINTERS; ++i) {
        EXPECT_EQ(frame->data[i], nullptr);
        EXPECT_EQ(frame->linesize[i], 0);
    }
}

TEST(FramesBack, FormatsAndLayoutsFromFFmpeg) {
    EXPECT_TRUE(check_audio_frame_format(AV_SAMPLE_FMT_FLT).ok());
    EXPECT_EQ(check_audio_frame_format(AV_SAMPLE_FMT_FLTP).error().message(), "Unsupported format");
    struct Case {
        AVChannelLayout layout;
        const char* text;
    } cases[] = {
        {default_channel_layout(1), "Mono"},
        {AV_CHANNEL_LAYOUT_STEREO_DOWNMIX, "Stereo"},
        {default_channel_layout(8), "Custom(8)"},
    };
    for (const auto& c : cases) {
        auto layout = audio_channel_layout_from_frame(c.layout);
        ASSERT_TRUE(layout.ok());
        EXPECT_EQ(sample::channel_layout_text(*layout), c.text);
    }
    AVChannelLayout empty{};
    EXPECT_EQ(audio_channel_layout_from_frame(empty).error().message(),
              "Unsupported channel layout: 0");
}

TEST(PtsRules, VideoTimesAreRaisedOnceThenDroppedUntilTheyPass) {
    // Timescale 1000, start 0: 8 ms is one tick of 1/120 s, 17 ms two, 25 ms three.
    const std::int64_t times[] = {0, 8, 8, 8, 17, 25};
    const std::optional<std::int64_t> expected[] = {0, 1, 2, std::nullopt, std::nullopt, 3};
    VideoPtsRule rule;
    for (std::size_t i = 0; i < std::size(times); ++i) {
        auto out = rule.next(video_encoder_pts(times[i], 1000));
        EXPECT_EQ(out.pts, expected[i]) << "time " << times[i];
    }
    EXPECT_EQ(rule.skipped_frames(), 2u);
    EXPECT_EQ(rule.compensated_frames(), 1u);
    EXPECT_EQ(video_encoder_pts(1, 240), 1);  // a half tick rounds away from zero
}

TEST(PtsRules, AudioTimesThatDoNotIncreaseBecomeLastPlusOne) {
    AudioPtsRule rule;
    EXPECT_EQ(rule.next(0).pts, 0);
    EXPECT_EQ(rule.next(480).pts, 480);
    auto fixed = rule.next(480);
    EXPECT_EQ(fixed.pts, 481);
    EXPECT_TRUE(fixed.fixed);
    // Chunks before the file's start (negative) climb one tick at a time.
    AudioPtsRule early;
    EXPECT_EQ(early.next(-960).pts, 0);
    EXPECT_EQ(early.next(-480).pts, 1);
}

}  // namespace
}  // namespace velmora::encode
