// Putting a recorded take on a scene's timeline: one clip segment per usable clip, all at the
// scene's start under one group, the camera (or screen) paired with its microphone so that they
// collapse together. Optionally the clips of earlier takes recorded from the same source slots
// are taken off first.

#include <set>

#include "project_cases.hpp"
#include "velmora/log/log.hpp"
#include "velmora/store/lookup.hpp"
#include "velmora/store/patch.hpp"

namespace velmora::reducer {

using namespace velmora::store;

namespace {

constexpr std::string_view kTarget = "velmora_store::store::project";

// The clip ids that fill the five slots (the first clip to reach a slot keeps it).
struct Slots {
    const std::string* camera = nullptr;
    const std::string* microphone = nullptr;
    const std::string* screen = nullptr;
    const std::string* video = nullptr;  // no source slot
    const std::string* audio = nullptr;  // no source slot
};

void fill(const std::string*& slot, const std::string& clip_id) {
    if (!slot) slot = &clip_id;
}

Slots classify(const Project& project, const Take& take) {
    Slots slots;
    for (const auto& [clip_id, clip] : take.clips) {
        const Media* media = project.medias.get(clip.media);
        if (!media) {
            log::error(kTarget, "Source take references a media that does not exist: {}",
                       clip.media);
            continue;
        }
        if (!media->project_source) {
            std::optional<MediaTrack> track = clip.media_track;
            if (!track && !media->tracks.empty()) track = media->tracks.front();
            if (track == MediaTrack::Audio) fill(slots.audio, clip_id);
            if (track == MediaTrack::Video) fill(slots.video, clip_id);
            continue;
        }
        const ProjectSource* source = project.sources.get(*media->project_source);
        if (!source) {
            log::error(kTarget, "Media {} references a source that does not exist: {}", clip.media,
                       *media->project_source);
            continue;
        }
        if (source->kind.is_camera()) fill(slots.camera, clip_id);
        if (source->kind.is_microphone()) fill(slots.microphone, clip_id);
        if (source->kind.is_screen()) fill(slots.screen, clip_id);
    }
    return slots;
}

// At most one pair collapses together: camera with microphone; else microphone with screen;
// else, with no screen, the source-less video with the source-less audio.
std::pair<const std::string*, const std::string*> collapse_pair(const Slots& s) {
    if (s.camera) return {s.camera, s.microphone};
    if (s.microphone) return {s.microphone, s.screen};
    if (!s.screen && s.video && s.audio) return {s.video, s.audio};
    return {nullptr, nullptr};
}

}  // namespace

CaseResult reduce_project_take_insertion_command(const Project& project,
                                                 std::string_view project_id, const Reduction& r) {
    const auto& add = r.command.kind.as_project_timeline_take_add_to_scene();
    if (!r.command.scope || !r.command.scope->is_scene())
        return Err("Expected a scene scope for take add command");
    const std::string& target_id = r.command.scope->as_scene().scene_id;
    const Scene* target = project.scenes.get(target_id);
    if (!target) return Err("Target scene not found");
    const Scene* source_scene = project.scenes.get(add.take_scene_id);
    if (!source_scene) return Err("Source scene not found");
    const Take* take = source_scene->takes.get(add.take_id);
    if (!take) return Err("Source take not found");

    const std::set<std::string> signature = collect_take_project_sources(project, take->clips);
    SceneTimelinePatchBuilder b = open_scene_timeline_patch(
        target->timeline, scene_timeline_scope(scene_scope(project_id, target_id)));

    if (add.replace_matching) {
        std::set<std::string_view> matching;
        for (const auto& [take_id, other] : target->takes)
            if (collect_take_project_sources(project, other.clips) == signature)
                matching.insert(take_id);
        if (!matching.empty()) {
            for (const auto& [segment_id, segment] : target->timeline.segments) {
                const SceneTimelineSegmentKind& kind = segment.kind;
                const std::string* take_id = kind.is_video_clip()   ? &kind.as_video_clip().take_id
                                             : kind.is_audio_clip() ? &kind.as_audio_clip().take_id
                                                                    : nullptr;
                if (take_id && matching.contains(*take_id))
                    b.patch_remove_scene_timeline_segment(segment_id);
            }
        }
    }

    const auto [first, second] = collapse_pair(classify(project, *take));
    const std::optional<std::string> collapse_group =
        first && second ? std::optional<std::string>(r.stamps.new_uuid_v4()) : std::nullopt;
    const std::string group = r.stamps.new_uuid_v4();

    for (const auto& [clip_id, clip] : take->clips) {
        const Media* media = project.medias.get(clip.media);
        if (!media) {
            log::error(kTarget, "Source take references a media that does not exist: {}",
                       clip.media);
            continue;
        }
        const bool image = !media->tracks.empty() && media->tracks.front() == MediaTrack::Image;
        if (!image && !media->duration) {
            log::error(kTarget, "Source take references a media that does not have a duration: {}",
                       clip.media);
            continue;
        }
        std::optional<MediaTrack> track = clip.media_track;
        if (!track) {
            if (media->tracks.empty()) {
                log::error(kTarget, "Media {} has no tracks", clip.media);
                continue;
            }
            track = media->tracks.front();
        }
        // A start offset past the media's end leaves nothing to show.
        const double duration =
            image ? 3.0 : clip.duration.value_or(*media->duration - clip.start_offset);
        if (!(duration > 0)) {
            log::error(kTarget, "Source take references a clip without a positive duration: {}",
                       clip_id);
            continue;
        }
        std::optional<VideoContentKind> video_content;
        std::optional<AudioContentKind> audio_content;
        if (media->project_source) {
            if (const ProjectSource* source = project.sources.get(*media->project_source)) {
                if (source->kind.is_camera()) video_content = VideoContentKind::Camera;
                if (source->kind.is_screen()) video_content = VideoContentKind::Screen;
                if (source->kind.is_microphone()) audio_content = AudioContentKind::Microphone;
            }
        }
        const bool paired = (first && *first == clip_id) || (second && *second == clip_id);
        const std::optional<std::string> clip_collapse = paired ? collapse_group : std::nullopt;

        SceneTimelineSegment segment;
        segment.id = r.stamps.new_uuid_v4();
        segment.start = 0;
        segment.duration = duration;
        if (*track == MediaTrack::Audio)
            segment.kind = SceneTimelineSegmentKind::make_audio_clip(
                {add.take_scene_id, add.take_id, clip_id, 0, clip_collapse, std::nullopt,
                 std::nullopt, std::nullopt, audio_content});
        else
            segment.kind = SceneTimelineSegmentKind::make_video_clip(
                {add.take_scene_id, add.take_id, clip_id, 0, clip_collapse, video_content,
                 media->prefers_mirrored});
        segment.edited = false;
        segment.group = group;
        segment.order = 0;
        segment.created_at = TRY(r.stamps.now_unix_seconds());
        std::string id = segment.id;
        b.patch_insert_scene_timeline_segment(std::move(id), std::move(segment));
    }
    b.commit_scene_timeline_patch(r.patches);
    return CaseEnd::HandOn;
}

}  // namespace velmora::reducer
