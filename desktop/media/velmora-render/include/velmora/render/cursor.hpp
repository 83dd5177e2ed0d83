#pragma once

// Lookups of the render timeline by time and by layer id. A segment covers
// start <= time < end; scans go in list order and the first match wins (an earlier segment
// wins where two overlap). Results are shared handles the caller may keep past the timeline.
// Nothing here changes the timeline, takes a lock or copies more than the handles.

#include <memory>
#include <string_view>
#include <vector>

#include "velmora/render/model/timeline.hpp"

namespace velmora::render {

using VideoTracks = std::vector<model::Shared<RenderVideoTrack>>;
using AudioTracks = std::vector<model::Shared<RenderAudioTrack>>;

std::shared_ptr<const RenderLayoutSegment> find_layout_segment(const RenderTimeline& timeline,
                                                               double time);
std::shared_ptr<const RenderBackgroundSegment> find_background_segment(
    const RenderTimeline& timeline, double time);

// The first track whose id equals the layer id byte for byte; null when there is none.
std::shared_ptr<const RenderVideoTrack> find_video_track(const VideoTracks& tracks,
                                                         std::string_view layer);

// The segment of the layer's track covering the time. An unknown layer logs the warning
// "Layer <id> not found"; a known layer with nothing at that time gives null silently.
std::shared_ptr<const VideoSegment> find_layer_segment(const VideoTracks& tracks, double time,
                                                       std::string_view layer);

// The segments of the layer's audio track overlapping from <= t < to, in time order (the scan
// stops at the first segment starting at or after `to`). An unknown layer logs
// "Layer <id> not found" and gives an empty list.
std::vector<std::shared_ptr<const RenderAudioSegment>> find_audio_segments(
    const AudioTracks& tracks, double from, double to, std::string_view layer);

}  // namespace velmora::render
