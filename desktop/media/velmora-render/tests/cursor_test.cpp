#include <gtest/gtest.h>

#include "velmora/log/capture.hpp"
#include "velmora/render/cursor.hpp"
#include "velmora/render/timeline.hpp"

namespace velmora::render {
namespace {

template <typename T>
model::Shared<T> share(T value) {
    return model::Shared<T>(std::move(value));
}

RenderTimeline timeline_with_layouts(std::vector<std::pair<double, double>> spans) {
    RenderTimeline t = new_render_timeline();
    RenderLayoutTrack track;
    for (auto [start, end] : spans)
        track.segments.push_back(share(RenderLayoutSegment{std::nullopt, start, end, true}));
    t.layout = share(std::move(track));
    return t;
}

TEST(RenderLookups, SegmentAtTimeIsHalfOpenAndFirstMatchWins) {
    const RenderTimeline t = timeline_with_layouts({{0, 5}, {5, 10}, {8, 12}, {20, 30}});
    const auto& s = t.layout->segments;
    struct Case {
        double time;
        const RenderLayoutSegment* want;
    } cases[] = {
        {0.0, &*s[0]},   {4.9999, &*s[0]}, {5.0, &*s[1]},   {9.0, &*s[1]},   {10.0, &*s[2]},
        {12.0, nullptr}, {15.0, nullptr},  {30.0, nullptr}, {-1.0, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_layout_segment(t, c.time).get(), c.want) << "time " << c.time;
}

TEST(RenderLookups, BackgroundSegmentAtTime) {
    RenderTimeline t = new_render_timeline();
    EXPECT_EQ(find_background_segment(t, 0.0), nullptr);
    t.background = share(RenderBackgroundTrack{{share(RenderBackgroundSegment{
        RenderBackgroundKind(RenderBackgroundKind::Solid{{1, 2, 3}}), 1.0, 2.0})}});
    EXPECT_EQ(find_background_segment(t, 1.0).get(), &*t.background->segments[0]);
    EXPECT_EQ(find_background_segment(t, 2.0), nullptr);
}

TEST(RenderLookups, LayerSegmentByIdAndTime) {
    log::LogCapture capture;
    VideoTracks tracks{
        share(RenderVideoTrack{"Camera:0", {}, RenderContentKind::Camera}),
        share(RenderVideoTrack{"Screen:0",
                               {share(VideoSegment{VideoSegmentKind{}, 0.0, 0.0, 2.0, false}),
                                share(VideoSegment{VideoSegmentKind{}, 0.0, 2.0, 4.0, false})},
                               RenderContentKind::Screen}),
        share(RenderVideoTrack{"Screen:0", {}, std::nullopt}),
    };
    EXPECT_EQ(find_video_track(tracks, "Screen:0").get(), &*tracks[1]);
    EXPECT_EQ(find_video_track(tracks, "Screen:"), nullptr);
    EXPECT_EQ(find_layer_segment(tracks, 2.0, "Screen:0").get(), &*tracks[1]->segments[1]);
    EXPECT_EQ(find_layer_segment(tracks, 4.0, "Screen:0"), nullptr);
    EXPECT_EQ(find_layer_segment(tracks, 1.0, "Camera:0"), nullptr);
    EXPECT_TRUE(capture.lines().empty());

    EXPECT_EQ(find_layer_segment(tracks, 1.0, "Camera:1"), nullptr);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, log::Level::Warn);
    EXPECT_EQ(capture.lines()[0].target, "velmora_render::cursor");
    EXPECT_EQ(capture.lines()[0].message, "Layer Camera:1 not found");
}

TEST(RenderLookups, AudioSegmentsOverlappingASpan) {
    log::LogCapture capture;
    AudioTracks tracks{share(RenderAudioTrack{"Microphone:0", {}})};
    RenderAudioTrack track{"Audio:0", {}};
    for (auto [start, end] : {std::pair{0.0, 5.0}, {5.0, 8.0}, {9.0, 12.0}})
        track.segments.push_back(share(RenderAudioSegment{std::nullopt, 0.0, start, end, {}}));
    tracks.push_back(share(std::move(track)));
    const auto& s = tracks[1]->segments;

    const auto starts = [&](double from, double to) {
        std::vector<double> out;
        for (const auto& segment : find_audio_segments(tracks, from, to, "Audio:0"))
            out.push_back(segment->segment_start_time);
        return out;
    };
    EXPECT_EQ(starts(4, 6), (std::vector<double>{0, 5}));
    EXPECT_EQ(starts(5, 9), (std::vector<double>{5}));  // ends where the third starts
    EXPECT_EQ(starts(8, 9), (std::vector<double>{}));   // a gap
    EXPECT_EQ(starts(0, 100), (std::vector<double>{0, 5, 9}));
    EXPECT_EQ(starts(12, 13), (std::vector<double>{}));
    EXPECT_EQ(find_audio_segments(tracks, 4, 6, "Audio:0")[0].get(), &*s[0]);
    EXPECT_TRUE(find_audio_segments(tracks, 0, 10, "Microphone:0").empty());
    EXPECT_TRUE(capture.lines().empty());

    EXPECT_TRUE(find_audio_segments(tracks, 0, 10, "Audio:1").empty());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].message, "Layer Audio:1 not found");
}

TEST(RenderLookups, EmptyTimelineFindsNothing) {
    const RenderTimeline t = new_render_timeline();
    EXPECT_EQ(find_layout_segment(t, 0.0), nullptr);
    EXPECT_EQ(find_background_segment(t, 0.0), nullptr);
    EXPECT_EQ(find_video_track(t.video, "Screen:0"), nullptr);
}

}  // namespace
}  // namespace velmora::render
