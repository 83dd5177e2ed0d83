#pragma once
// Shared pieces of the transcription tests: medias and a project whose timeline uses them.

#include <optional>
#include <string>
#include <vector>

#include "velmora/store/initial.hpp"
#include "velmora/store/model/root.hpp"

namespace velmora::transcription_actor {

inline store::Media media(const std::string& id, std::optional<std::string> location,
                          std::optional<store::TranscriptionStatus> status = std::nullopt) {
    store::Media m;
    m.id = id;
    m.location = std::move(location);
    m.transcription_status = std::move(status);
    return m;
}

// Project `p`: one scene whose take has a clip per media; the timeline has an audio-clip
// segment for each id of `segments` (by clip) and one video segment.
inline store::Project project(std::vector<store::Media> medias, std::vector<std::string> segments) {
    store::Project p = store::new_default_project();
    p.id = "p";
    store::Scene scene;
    scene.id = "s";
    store::Take take;
    take.id = "t";
    for (auto& m : medias) {
        store::Clip clip;
        clip.id = "c-" + m.id;
        clip.media = m.id;
        take.clips.insert_or_assign(clip.id, clip);
        p.medias.insert_or_assign(m.id, m);
    }
    scene.takes.insert_or_assign("t", std::move(take));
    int n = 0;
    for (const auto& id : segments) {
        store::SceneTimelineSegment segment;
        segment.id = "seg" + std::to_string(n++);
        store::SceneTimelineSegmentKind::AudioClip audio;
        audio.scene_id = "s";
        audio.take_id = "t";
        audio.clip_id = "c-" + id;
        segment.kind = store::SceneTimelineSegmentKind::make_audio_clip(audio);
        scene.timeline.segments.insert_or_assign(segment.id, segment);
    }
    store::SceneTimelineSegment video;
    video.id = "video";
    video.kind =
        store::SceneTimelineSegmentKind::make_video_clip({"s", "t", "c-m1", 0.0, {}, {}, {}});
    scene.timeline.segments.insert_or_assign(video.id, video);
    p.scenes.insert_or_assign("s", std::move(scene));
    return p;
}

}  // namespace velmora::transcription_actor
