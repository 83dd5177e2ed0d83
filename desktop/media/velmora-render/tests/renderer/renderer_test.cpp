// The renderer: creation, duration, seek, the video step's counter, end and boxes.

#include <gtest/gtest.h>

#include "velmora/log/capture.hpp"
#include "velmora/render/renderer.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::render {
namespace {

RendererOptions video_options(std::uint32_t w = 64, std::uint32_t h = 36) {
    RendererOptions options;
    options.mode = RendererMode::VideoOnly;
    options.width = w;
    options.height = h;
    options.fps = 30;
    options.threads = 2;
    return options;
}

model::Shared<VideoSegment> image_segment(double start, double end) {
    return model::Shared<VideoSegment>(
        VideoSegment{VideoSegmentKind::make_image(VideoSegmentKind::Image{std::nullopt}), 0.0,
                     start, end, false});
}

RenderTimeline timeline_of(std::vector<double> video_ends, std::vector<double> audio_ends) {
    RenderTimeline timeline;
    int i = 0;
    for (double end : video_ends) {
        RenderVideoTrack track;
        track.id = "Video:" + std::to_string(i++);
        if (end > 0) track.segments.push_back(image_segment(0, end));
        timeline.video.push_back(model::Shared<RenderVideoTrack>(std::move(track)));
    }
    for (double end : audio_ends) {
        RenderAudioTrack track;
        track.id = "Audio:" + std::to_string(i++);
        RenderAudioSegment segment;
        segment.segment_end_time = end;
        track.segments.push_back(model::Shared<RenderAudioSegment>(std::move(segment)));
        timeline.audio.push_back(model::Shared<RenderAudioTrack>(std::move(track)));
    }
    return timeline;
}

TEST(Renderer, CreationSizesAndErrors) {
    auto options = video_options(1920, 1080);
    options.stereo = true;  // matters only for the audio part
    options.scale_divisor = 1.5f;
    auto renderer = create_renderer(options);
    ASSERT_TRUE(renderer.ok());
    EXPECT_EQ(renderer.value()->video->output_width, 1280);
    EXPECT_EQ(renderer.value()->video->output_height, 720);

    options.mode = RendererMode::VideoAndAudio;
    EXPECT_EQ(create_renderer(options).error().message(),
              "AudioRenderer only supports mono audio at the moment");
    options = video_options();
    options.scale_divisor = -1.0f;
    EXPECT_EQ(create_renderer(options).error().message(),
              "Invalid target width for source manager");
    // A divisor of 0 gives the largest size, which no surface holds: refused before anything of
    // that size is allocated.
    options.scale_divisor = 0.0f;
    EXPECT_EQ(create_renderer(options).error().message(),
              "Unable to create raster surface with dimensions 2147483647x2147483647");
    options = video_options(0, 10);
    EXPECT_EQ(create_renderer(options).error().message(),
              "Unable to create raster surface with dimensions 0x10");
}

TEST(Renderer, FallbackLogsBothLinesAtEveryCreation) {
    log::LogCapture logs;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(create_renderer(video_options()).ok());
    int errors = 0, warnings = 0;
    for (const auto& line : logs.lines()) {
        errors += line.message ==
                  "failed to initialize gpu surface manager: Failed to get hardware adapter and "
                  "device";
        warnings += line.message ==
                    "falling back to cpu surface manager, this will result in slow rendering";
    }
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(warnings, 2);
}

TEST(Renderer, DurationAndSeek) {
    log::LogCapture logs;
    auto options = video_options();
    options.mode = RendererMode::VideoAndAudio;
    options.sample_rate = 48000;
    auto renderer = std::move(create_renderer(options).value());
    set_renderer_timeline(*renderer, timeline_of({12.5, 9.0}, {13.0}));
    EXPECT_EQ(renderer->duration, 13.0);
    set_renderer_timeline(*renderer, timeline_of({0, 0}, {}));
    EXPECT_EQ(renderer->duration, 0.0);

    convert_render_time(*renderer, 2.0);
    EXPECT_EQ(renderer->video->frame_counter, 60u);
    EXPECT_EQ(renderer->audio->position, 96000u);
    convert_render_time(*renderer, -1.0);
    EXPECT_EQ(renderer->video->frame_counter, 0u);
    EXPECT_EQ(renderer->audio->position, 0u);
    EXPECT_TRUE(
        logs.contains(log::Level::Warn, "Time must be >= 0 for rendering, but received -1"));
    EXPECT_TRUE(
        logs.contains(log::Level::Warn, "Time must be >= 0 for audio decoding, but received -1"));
    convert_render_time(*renderer, 1e30);
    EXPECT_EQ(renderer->video->frame_counter, 4294967295u);
    EXPECT_EQ(renderer->audio->position, 18446744073709551615u);
}

TEST(Renderer, VideoStepCountsFramesAndStopsAtTheEnd) {
    runtime::Runtime rt(runtime::RuntimeOptions{.current_thread = true});
    auto audio_only = video_options();
    audio_only.mode = RendererMode::AudioOnly;
    auto silent = std::move(create_renderer(audio_only).value());
    EXPECT_EQ(rt.block_on(render_video(*silent)).error().message(),
              "Video renderer is not enabled");

    auto renderer = std::move(create_renderer(video_options()).value());
    EXPECT_EQ(rt.block_on(render_video(*renderer)).error().message(),
              "Unable to render video without a timeline");
    set_renderer_timeline(*renderer, timeline_of({2.0}, {}));
    for (std::uint32_t n = 0; n < 60; ++n) {
        auto frame = rt.block_on(render_video(*renderer));
        ASSERT_TRUE(frame.ok() && frame.value().has_value()) << n;
        EXPECT_EQ(frame.value()->frame->time(), (sample::Time{n, 30}));
        EXPECT_TRUE(frame.value()->boxes.empty());  // no layout: no layers
    }
    for (int i = 0; i < 2; ++i) {
        auto end = rt.block_on(render_video(*renderer));
        ASSERT_TRUE(end.ok());
        EXPECT_FALSE(end.value().has_value());
    }
    EXPECT_EQ(renderer->video->frame_counter, 60u);
}

TEST(Renderer, BoxesAreRatiosOfTheOutput) {
    FrameLayer layer;
    layer.layer = "Camera:0";
    layer.rect = Rect{480, 270, 960, 540};
    layer.border_radius = 54;
    layer.hide_on_cursor_overlap = true;
    const auto box = layer_bounding_box(layer, 1920, 1080);
    EXPECT_EQ(box.layer, "Camera:0");
    EXPECT_FLOAT_EQ(box.x_ratio, 0.25f);
    EXPECT_FLOAT_EQ(box.y_ratio, 0.25f);
    EXPECT_FLOAT_EQ(box.width_ratio, 0.5f);
    EXPECT_FLOAT_EQ(box.height_ratio, 0.5f);
    EXPECT_FLOAT_EQ(box.border_radius_ratio, 0.05f);
    EXPECT_TRUE(box.hide_on_cursor_overlap);
    EXPECT_FALSE(box.lock_aspect_ratio);
}

}  // namespace
}  // namespace velmora::render
