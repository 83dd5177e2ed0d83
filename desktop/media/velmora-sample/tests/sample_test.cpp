#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/sample/sample.hpp"
#include "velmora/sample/testing.hpp"

namespace velmora::sample {
namespace {

using test::MemoryAudioSample;
using test::MemoryVideoSample;

TEST(DescribeLine, PrintsSizeTimeFormatAndPlanes) {
    struct Case {
        MemoryVideoSample sample;
        std::string line;
    };
    Case cases[] = {
        {{16, 8, {5, 30}, VideoSampleFormat::BGRA, {{test::bytes_of(512), 64}}},
         "VideoSample: width=16, height=8, time=Time { value: 5, timescale: 30 }, format=BGRA, "
         "planes=[VideoSamplePlane { data.len(): 512, bytes_per_row: 64 }]"},
        {{4,
          2,
          {-7, 1000},
          VideoSampleFormat::NV12,
          {{test::bytes_of(8), 4}, {test::bytes_of(4), 4}}},
         "VideoSample: width=4, height=2, time=Time { value: -7, timescale: 1000 }, format=NV12, "
         "planes=[VideoSamplePlane { data.len(): 8, bytes_per_row: 4 }, "
         "VideoSamplePlane { data.len(): 4, bytes_per_row: 4 }]"},
        {{1, 1, {0, 1}, VideoSampleFormat::RGBA, {}},
         "VideoSample: width=1, height=1, time=Time { value: 0, timescale: 1 }, format=RGBA, "
         "planes=[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.sample.describe_text(), c.line);
}

TEST(Peak, LargestAbsoluteValueIgnoringNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> values;
        float peak;
    } cases[] = {
        {{}, 0.0f},
        {{-0.5f, 0.25f}, 0.5f},
        {{nan, -0.5f, nan, 0.25f}, 0.5f},
        {{nan}, 0.0f},
    };
    for (const auto& c : cases) {
        MemoryAudioSample sample(48000, mono_layout(), {0, 48000}, c.values);
        EXPECT_EQ(sample.peak(), c.peak);
    }
}

TEST(ShareVideoSample, CopiesPlanesBackToBackIntoOneBuffer) {
    auto pool = test::test_producer_pool();
    auto source = std::make_shared<MemoryVideoSample>(
        4, 2, Time{3, 30}, VideoSampleFormat::NV12,
        std::vector<MemoryVideoSample::Plane>{{test::bytes_of(12, 1), 6},
                                              {test::bytes_of(6, 100), 6}});
    auto shared = share_video_sample(source, pool);
    ASSERT_TRUE(shared.ok()) << shared.error().full_text();
    const VideoSample& s = **shared;
    EXPECT_NE(&s, source.get());
    EXPECT_EQ(s.width(), 4u);
    EXPECT_EQ(s.height(), 2u);
    EXPECT_EQ(s.time(), (Time{3, 30}));

    auto handle = s.data();
    auto form = handle->shared();
    ASSERT_TRUE(form.has_value());
    EXPECT_EQ(form->format, VideoSampleFormat::NV12);
    EXPECT_EQ(form->shared_ref.size, 18u);
    EXPECT_EQ(form->shared_ref.scope, pool.scope());
    ASSERT_EQ(form->planes.size(), 2u);
    EXPECT_EQ(form->planes[0], (VideoSamplePacketSharedDataPlane{0, 12, 6}));
    EXPECT_EQ(form->planes[1], (VideoSamplePacketSharedDataPlane{12, 6, 6}));

    auto planes = handle->view()->planes();
    auto original = source->data()->view()->planes();
    ASSERT_EQ(planes.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(std::equal(planes[i].data.begin(), planes[i].data.end(),
                               original[i].data.begin(), original[i].data.end()));
    }

    // A sample that already lies in a shared buffer is passed on as it is.
    auto again = share_video_sample(*shared, pool);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->get(), shared->get());
}

TEST(ShareVideoSample, PassesThePoolErrorOn) {
    auto options = shared_pool::default_producer_pool_options();
    options.scope = test::unique_scope() + "_bad";
    auto pool = shared_pool::create_producer_pool(execution_scope::ExecutionScope::Dev, options);
    ASSERT_TRUE(pool.ok());
    auto frame = std::make_shared<MemoryVideoSample>(
        1, 1, Time{0, 1}, VideoSampleFormat::BGRA,
        std::vector<MemoryVideoSample::Plane>{{test::bytes_of(4), 4}});
    auto shared = share_video_sample(frame, *pool);
    ASSERT_FALSE(shared.ok());
    EXPECT_EQ(shared.error().full_text(), "Scope cannot contain '_'");
}

TEST(Retime, OuterTimeWinsAndEverythingElseReachesTheInnermostSample) {
    auto inner = std::make_shared<MemoryVideoSample>(
        16, 8, Time{1, 30}, VideoSampleFormat::BGRA,
        std::vector<MemoryVideoSample::Plane>{{test::bytes_of(512), 64}});
    auto twice = retime_video_sample(retime_video_sample(inner, {2, 30}), {9, 60});
    EXPECT_EQ(twice->time(), (Time{9, 60}));
    EXPECT_EQ(twice->width(), 16u);
    EXPECT_EQ(twice->data()->view()->planes()[0].data.data(),
              inner->data()->view()->planes()[0].data.data());
    EXPECT_EQ(twice->describe_text(),
              "VideoSample: width=16, height=8, time=Time { value: 9, timescale: 60 }, "
              "format=BGRA, planes=[VideoSamplePlane { data.len(): 512, bytes_per_row: 64 }]");

    auto audio = std::make_shared<MemoryAudioSample>(48000, stereo_layout(), Time{0, 48000},
                                                     std::vector<float>{0.1f, -0.75f, 0.2f, 0.3f});
    auto retimed = retime_audio_sample(retime_audio_sample(audio, {10, 48000}), {20, 48000});
    EXPECT_EQ(retimed->time(), (Time{20, 48000}));
    EXPECT_EQ(retimed->samples(), 2u);
    EXPECT_EQ(retimed->channel_layout(), stereo_layout());
    EXPECT_EQ(retimed->peak(), 0.75f);
    EXPECT_EQ(retimed->data()->values().data(), audio->data()->values().data());
}

}  // namespace
}  // namespace velmora::sample
