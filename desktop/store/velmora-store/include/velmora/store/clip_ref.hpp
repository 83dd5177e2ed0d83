// The clip a timeline segment plays, for the segment kinds that play one.
#pragma once

#include <optional>
#include <string>

#include "velmora/store/model/values.hpp"

namespace velmora::store {

// Points into the segment kind it was taken from; valid while that kind lives.
struct ClipRef {
    const std::string* scene_id;
    const std::string* take_id;
    const std::string* clip_id;
    double clip_start;
};

// The video or audio clip of a segment; none for other kinds.
inline std::optional<ClipRef> clip_ref(const SceneTimelineSegmentKind& kind) {
    if (kind.is_video_clip()) {
        const auto& c = kind.as_video_clip();
        return ClipRef{&c.scene_id, &c.take_id, &c.clip_id, c.clip_start};
    }
    if (kind.is_audio_clip()) {
        const auto& c = kind.as_audio_clip();
        return ClipRef{&c.scene_id, &c.take_id, &c.clip_id, c.clip_start};
    }
    return std::nullopt;
}

}  // namespace velmora::store
