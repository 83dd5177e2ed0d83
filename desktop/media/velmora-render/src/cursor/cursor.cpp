#include "velmora/render/cursor.hpp"

#include "velmora/log/log.hpp"

namespace velmora::render {

namespace {

constexpr std::string_view kTarget = "velmora_render::cursor";

template <typename Segment>
std::shared_ptr<const Segment> segment_at(const std::vector<model::Shared<Segment>>& segments,
                                          double time) {
    for (const auto& segment : segments) {
        if (segment->segment_start_time <= time && time < segment->segment_end_time)
            return segment.handle();
    }
    return nullptr;
}

template <typename Track>
const model::Shared<Track>* track_by_id(const std::vector<model::Shared<Track>>& tracks,
                                        std::string_view layer) {
    for (const auto& track : tracks) {
        if (track->id == layer) return &track;
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<const RenderLayoutSegment> find_layout_segment(const RenderTimeline& timeline,
                                                               double time) {
    return segment_at(timeline.layout->segments, time);
}

std::shared_ptr<const RenderBackgroundSegment> find_background_segment(
    const RenderTimeline& timeline, double time) {
    return segment_at(timeline.background->segments, time);
}

std::shared_ptr<const RenderVideoTrack> find_video_track(const VideoTracks& tracks,
                                                         std::string_view layer) {
    const auto* track = track_by_id(tracks, layer);
    return track != nullptr ? track->handle() : nullptr;
}

std::shared_ptr<const VideoSegment> find_layer_segment(const VideoTracks& tracks, double time,
                                                       std::string_view layer) {
    const auto* track = track_by_id(tracks, layer);
    if (track == nullptr) {
        log::warn(kTarget, "Layer {} not found", layer);
        return nullptr;
    }
    return segment_at((*track)->segments, time);
}

std::vector<std::shared_ptr<const RenderAudioSegment>> find_audio_segments(
    const AudioTracks& tracks, double from, double to, std::string_view layer) {
    std::vector<std::shared_ptr<const RenderAudioSegment>> found;
    const auto* track = track_by_id(tracks, layer);
    if (track == nullptr) {
        log::warn(kTarget, "Layer {} not found", layer);
        return found;
    }
    for (const auto& segment : (*track)->segments) {
        if (segment->segment_start_time >= to) break;
        if (segment->segment_end_time > from) found.push_back(segment.handle());
    }
    return found;
}

}  // namespace velmora::render
