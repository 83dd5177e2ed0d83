#pragma once

// Small projects for the timeline tests, built scene by scene.

#include <optional>
#include <string>
#include <utility>

#include "velmora/store/initial.hpp"
#include "velmora/store/model/project.hpp"

namespace velmora::store::test {

inline Scene& add_scene(Project& project, std::string id, std::string seq) {
    Scene scene;
    scene.id = id;
    scene.seq = LSeq{std::move(seq)};
    project.scenes.insert(id, std::move(scene));
    return *project.scenes.get(id);
}

inline SceneTimelineSegment& add_segment(Scene& scene, std::string id, double start,
                                         double duration, SceneTimelineSegmentKind kind,
                                         int order = 0) {
    SceneTimelineSegment s;
    s.id = id;
    s.start = start;
    s.duration = duration;
    s.kind = std::move(kind);
    s.order = order;
    scene.timeline.segments.insert(id, std::move(s));
    return *scene.timeline.segments.get(id);
}

inline SceneTimelineSegmentKind video_kind(std::optional<VideoContentKind> content,
                                           double clip_start = 0.0) {
    SceneTimelineSegmentKind::VideoClip clip;
    clip.clip_id = "clip";
    clip.clip_start = clip_start;
    clip.content_kind = content;
    return clip;
}

inline SceneTimelineSegmentKind audio_kind(std::optional<AudioContentKind> content,
                                           double clip_start = 0.0) {
    SceneTimelineSegmentKind::AudioClip clip;
    clip.clip_id = "clip";
    clip.clip_start = clip_start;
    clip.content_kind = content;
    return clip;
}

inline SceneTimelineSegmentKind layout_kind(std::optional<LayoutKind> kind) {
    return SceneTimelineSegmentKind::Layout{std::move(kind)};
}

inline SceneTimelineSegmentKind zoom_kind(std::optional<ScreenZoom> zoom = std::nullopt) {
    return SceneTimelineSegmentKind::ScreenZoom{std::move(zoom)};
}

inline LayoutKind fullscreen(std::optional<VideoContentKind> kind, int layer = 0) {
    return LayoutKind::Fullscreen{LayoutSource{kind, layer}};
}

inline LayoutKind corner(int screen_layer = 0, int camera_layer = 0) {
    return LayoutKind::Corner{LayoutSource{VideoContentKind::Screen, screen_layer},
                              LayoutSource{VideoContentKind::Camera, camera_layer}};
}

inline Project empty_project() {
    Project p = new_default_project();
    p.id = "p";
    return p;
}

}  // namespace velmora::store::test
