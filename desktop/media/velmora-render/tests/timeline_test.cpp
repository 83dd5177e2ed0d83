#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "velmora/model/json.hpp"
#include "velmora/render/timeline.hpp"

namespace velmora::render {
namespace {

template <typename T>
model::Shared<T> share(T value) {
    return model::Shared<T>(std::move(value));
}

TEST(RenderTimelineForm, EmptyTimelineWritesEveryKeyInExportOrder) {
    std::string text;
    ASSERT_TRUE(write_render_timeline_json(new_render_timeline(), text).ok());
    EXPECT_EQ(text,
              "{\n"
              "  \"layout\": {\n"
              "    \"segments\": []\n"
              "  },\n"
              "  \"background\": {\n"
              "    \"segments\": []\n"
              "  },\n"
              "  \"video\": [],\n"
              "  \"audio\": [],\n"
              "  \"screen_zoom\": {\n"
              "    \"segments\": []\n"
              "  }\n"
              "}");
}

// One segment of every kind: times as f64 (2 as 2.0), ratios and factors as the shortest f32
// (0.1 as 0.1), absent values and non-finite numbers as null.
RenderTimeline full_timeline() {
    RenderTimeline t = new_render_timeline();
    t.layout = share(RenderLayoutTrack{{
        share(RenderLayoutSegment{RenderLayoutKind(RenderLayoutKind::Custom{{RenderLayoutLayer{
                                      "Camera:0", 0.1f, 0.25f, 0.5f, 0.3f, 0.05f, true, false}}}),
                                  0.0, 2.0, true}),
        share(RenderLayoutSegment{RenderLayoutKind(RenderLayoutKind::Corner{
                                      "Screen:0", std::nullopt, LayoutCorner::BottomRight}),
                                  2.0, 2.5, false}),
        share(
            RenderLayoutSegment{std::nullopt, 2.5, std::numeric_limits<double>::infinity(), true}),
    }});
    t.background = share(RenderBackgroundTrack{{
        share(RenderBackgroundSegment{
            RenderBackgroundKind(RenderBackgroundKind::Gradient{{1, 2, 3}, {255, 0, 128}}), 0.0,
            1.5}),
        share(
            RenderBackgroundSegment{RenderBackgroundKind(RenderBackgroundKind::Image{}), 1.5, 3.0}),
    }});
    t.video.push_back(share(RenderVideoTrack{
        "Screen:0",
        {share(
             VideoSegment{VideoSegmentKind(VideoSegmentKind::Video{"/m/a.mp4", std::nullopt, true}),
                          0.5, 0.0, 2.0, false}),
         share(VideoSegment{VideoSegmentKind(VideoSegmentKind::Image{"/m/b.png"}), 0.0, 2.0, 3.0,
                            true})},
        RenderContentKind::Screen}));
    t.video.push_back(share(RenderVideoTrack{"Video:0", {}, std::nullopt}));
    t.audio.push_back(share(RenderAudioTrack{
        "Microphone:0",
        {share(RenderAudioSegment{"/m/a.wav", 0.1, 0.0, 2.0,
                                  RenderAudioFilters{-3.5f, RenderNoiseCancellingMode::Quality,
                                                     std::numeric_limits<float>::quiet_NaN()}})}}));
    t.screen_zoom = share(RenderZoomTrack{{
        share(RenderZoomSegment{0.0, 1.0, 2.0f, RenderFocusPoint{0.1f, 0.9f}}),
        share(RenderZoomSegment{1.0, 2.0, 1.0f, std::nullopt}),
    }});
    return t;
}

TEST(RenderTimelineForm, EveryRecordWritesItsKeysInTableOrder) {
    std::string text;
    ASSERT_TRUE(write_render_timeline_json(full_timeline(), text).ok());
    EXPECT_EQ(text, R"({
  "layout": {
    "segments": [
      {
        "kind": {
          "Custom": {
            "sources": [
              {
                "id": "Camera:0",
                "x_ratio": 0.1,
                "y_ratio": 0.25,
                "width_ratio": 0.5,
                "height_ratio": 0.3,
                "border_radius_ratio": 0.05,
                "hide_on_cursor_overlap": true,
                "lock_aspect_ratio": false
              }
            ]
          }
        },
        "segment_start_time": 0.0,
        "segment_end_time": 2.0,
        "transition": true
      },
      {
        "kind": {
          "Corner": {
            "main_layer": "Screen:0",
            "corner_layer": null,
            "corner": "BottomRight"
          }
        },
        "segment_start_time": 2.0,
        "segment_end_time": 2.5,
        "transition": false
      },
      {
        "kind": null,
        "segment_start_time": 2.5,
        "segment_end_time": null,
        "transition": true
      }
    ]
  },
  "background": {
    "segments": [
      {
        "kind": {
          "Gradient": {
            "start": {
              "r": 1,
              "g": 2,
              "b": 3
            },
            "end": {
              "r": 255,
              "g": 0,
              "b": 128
            }
          }
        },
        "segment_start_time": 0.0,
        "segment_end_time": 1.5
      },
      {
        "kind": {
          "Image": {
            "path": null
          }
        },
        "segment_start_time": 1.5,
        "segment_end_time": 3.0
      }
    ]
  },
  "video": [
    {
      "id": "Screen:0",
      "segments": [
        {
          "kind": {
            "Video": {
              "path": "/m/a.mp4",
              "cursor_path": null,
              "requires_synthetic_cursor": true
            }
          },
          "media_start_time": 0.5,
          "segment_start_time": 0.0,
          "segment_end_time": 2.0,
          "mirrored": false
        },
        {
          "kind": {
            "Image": {
              "path": "/m/b.png"
            }
          },
          "media_start_time": 0.0,
          "segment_start_time": 2.0,
          "segment_end_time": 3.0,
          "mirrored": true
        }
      ],
      "content_kind": "Screen"
    },
    {
      "id": "Video:0",
      "segments": [],
      "content_kind": null
    }
  ],
  "audio": [
    {
      "id": "Microphone:0",
      "segments": [
        {
          "path": "/m/a.wav",
          "media_start_time": 0.1,
          "segment_start_time": 0.0,
          "segment_end_time": 2.0,
          "filters": {
            "volume": -3.5,
            "noise_cancelling_mode": "Quality",
            "noise_cancelling_strength": null
          }
        }
      ]
    }
  ],
  "screen_zoom": {
    "segments": [
      {
        "segment_start_time": 0.0,
        "segment_end_time": 1.0,
        "zoom_factor": 2.0,
        "manual_focus_point": {
          "x_ratio": 0.1,
          "y_ratio": 0.9
        }
      },
      {
        "segment_start_time": 1.0,
        "segment_end_time": 2.0,
        "zoom_factor": 1.0,
        "manual_focus_point": null
      }
    ]
  }
})");
}

TEST(RenderTimelineForm, ExportTextReadsBackAsTheSameTimeline) {
    RenderTimeline t = full_timeline();
    // Non-finite numbers are written as null and do not read back; keep them out here.
    t.layout = share(RenderLayoutTrack{{t.layout->segments[0], t.layout->segments[1]}});
    t.audio.clear();
    auto text = render_timeline_export_text(t);
    ASSERT_TRUE(text.ok());
    auto back = model::read_json<RenderTimeline>(text.value(), model::ReadPath::Text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back.value(), t);
}

TEST(RenderTimelineForm, PathThatIsNotUtf8StopsTheWrite) {
    const std::string bad = "/m/\xff.mp4";
    const auto video = [&](VideoSegmentKind kind) {
        RenderTimeline t = new_render_timeline();
        t.video.push_back(share(RenderVideoTrack{
            "Camera:0", {share(VideoSegment{std::move(kind), 0.0, 0.0, 1.0, false})}, {}}));
        return t;
    };
    RenderTimeline audio = new_render_timeline();
    audio.audio.push_back(
        share(RenderAudioTrack{"Audio:0", {share(RenderAudioSegment{bad, 0.0, 0.0, 1.0, {}})}}));
    RenderTimeline background = new_render_timeline();
    background.background = share(RenderBackgroundTrack{{share(RenderBackgroundSegment{
        RenderBackgroundKind(RenderBackgroundKind::Image{bad}), 0.0, 1.0})}});

    for (const RenderTimeline& t :
         {video(VideoSegmentKind(VideoSegmentKind::Video{bad, {}, false})),
          video(VideoSegmentKind(VideoSegmentKind::Video{"/ok", bad, false})),
          video(VideoSegmentKind(VideoSegmentKind::Image{bad})), audio, background}) {
        std::string sink = "kept";
        auto written = write_render_timeline_json(t, sink);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");
        EXPECT_EQ(sink, "kept");
        auto exported = render_timeline_export_text(t);
        ASSERT_FALSE(exported.ok());
        EXPECT_EQ(exported.error().message(),
                  "Failed to serialize timeline to JSON: path contains invalid UTF-8 characters");
    }
}

TEST(RenderTimelineCopy, SharesEveryTrackAndKeepsThemAlive) {
    RenderTimeline copy;
    const RenderVideoTrack* video = nullptr;
    const RenderLayoutTrack* layout = nullptr;
    {
        RenderTimeline t = full_timeline();
        copy = clone_render_timeline(t);
        ASSERT_EQ(copy.video.size(), t.video.size());
        for (std::size_t i = 0; i < t.video.size(); ++i)
            EXPECT_EQ(copy.video[i].handle(), t.video[i].handle());
        ASSERT_EQ(copy.audio.size(), t.audio.size());
        EXPECT_EQ(copy.audio[0].handle(), t.audio[0].handle());
        EXPECT_EQ(copy.layout.handle(), t.layout.handle());
        EXPECT_EQ(copy.background.handle(), t.background.handle());
        EXPECT_EQ(copy.screen_zoom.handle(), t.screen_zoom.handle());
        EXPECT_EQ(t.video[0].handle().use_count(), 2);
        // The lists themselves are new: changing one leaves the other.
        copy.video.pop_back();
        EXPECT_EQ(t.video.size(), 2u);
        video = copy.video[0].operator->();
        layout = copy.layout.operator->();
    }
    EXPECT_EQ(copy.video[0].handle().use_count(), 1);
    EXPECT_EQ(copy.video[0].operator->(), video);
    EXPECT_EQ(copy.layout.operator->(), layout);
    EXPECT_EQ(video->segments.size(), 2u);
}

TEST(RenderLayoutKinds, LayerIdsInLayoutOrder) {
    using K = RenderLayoutKind;
    using Ids = std::vector<std::string_view>;
    EXPECT_EQ(layout_layer_ids(K(K::Fullscreen{})), Ids{});
    EXPECT_EQ(layout_layer_ids(K(K::Fullscreen{"Screen:0"})), Ids{"Screen:0"});
    EXPECT_EQ(layout_layer_ids(K(K::Corner{std::nullopt, "Camera:0", LayoutCorner::TopLeft})),
              Ids{"Camera:0"});
    EXPECT_EQ(layout_layer_ids(K(K::Side{"Screen:0", "Camera:1", SidePosition::Before})),
              (Ids{"Screen:0", "Camera:1"}));
    EXPECT_EQ(layout_layer_ids(K(K::FloatingSide{"Screen:1", std::nullopt, SidePosition::After})),
              Ids{"Screen:1"});
    K custom(K::Custom{{RenderLayoutLayer{"Video:2"}, RenderLayoutLayer{"Camera:0"},
                        RenderLayoutLayer{"Screen:0"}}});
    EXPECT_EQ(layout_layer_ids(custom), (Ids{"Video:2", "Camera:0", "Screen:0"}));
}

TEST(RenderLayoutKinds, DebugTextNamesVariantFieldsAndValues) {
    using K = RenderLayoutKind;
    EXPECT_EQ(format_render_layout_kind(K(K::Fullscreen{})), "Fullscreen { layer: None }");
    EXPECT_EQ(format_render_layout_kind(K(K::Side{"Screen:0", "Camera:0", SidePosition::After})),
              "Side { main_layer: Some(\"Screen:0\"), side_layer: Some(\"Camera:0\"), "
              "side_position: After }");
    EXPECT_EQ(
        format_render_layout_kind(K(K::Corner{"Screen:0", "Camera:0", LayoutCorner::TopRight})),
        "Corner { main_layer: Some(\"Screen:0\"), corner_layer: Some(\"Camera:0\"), "
        "corner: TopRight }");
}

TEST(VideoMetadataForm, BoxesInTableOrder) {
    EXPECT_EQ(write_video_metadata(VideoMetadata{}), "{\"layers\":[]}");
    VideoMetadata metadata{
        {LayerBoundingBox{"Camera:0", 0.25f, 0.25f, 0.5f, 0.5f, 0.05f, false, false}}};
    EXPECT_EQ(write_video_metadata(metadata),
              "{\"layers\":[{\"layer\":\"Camera:0\",\"x_ratio\":0.25,\"y_ratio\":0.25,"
              "\"width_ratio\":0.5,\"height_ratio\":0.5,\"border_radius_ratio\":0.05,"
              "\"hide_on_cursor_overlap\":false,\"lock_aspect_ratio\":false}]}");
}

}  // namespace
}  // namespace velmora::render
