// Audio settings of selected audio clip segments: volume, noise-cancelling strength and mode.
// Values are stored as received; entries naming nothing are logged and skipped.

#include "project_cases.hpp"
#include "velmora/log/log.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;

namespace {

constexpr std::string_view kTarget = "velmora_store::store::project";

template <typename Change>
void update_audio(const Project& project, std::string_view project_id,
                  const std::vector<TimelineSelection>& selection, std::string_view what,
                  const Change& change, const Reduction& r) {
    for (const TimelineSelection& entry : selection) {
        const Scene* scene = project.scenes.get(entry.scene_id);
        if (!scene) {
            log::warn(kTarget, "Received timeline audio {} update, but scene was not found {}",
                      what, entry.scene_id);
            continue;
        }
        const SceneTimelineSegment* segment = scene->timeline.segments.get(entry.segment_id);
        if (!segment) {
            log::warn(kTarget,
                      "Received timeline audio {} update, but audio segment was not found {}", what,
                      entry.segment_id);
            continue;
        }
        if (!segment->kind.is_audio_clip()) continue;
        SceneTimelineSegmentKind::AudioClip clip = segment->kind.as_audio_clip();
        change(clip);
        SceneTimelineSegmentPatchBuilder b = open_scene_timeline_segment_patch(
            *segment,
            SceneTimelineSegmentScope{entry.scene_id, std::string(project_id), entry.segment_id});
        b.patch_set_kind(SceneTimelineSegmentKind(std::move(clip)));
        b.commit_scene_timeline_segment_patch(r.patches);
    }
}

}  // namespace

CaseResult reduce_project_audio_command(const Project& project, std::string_view project_id,
                                        const Reduction& r) {
    using AudioClip = SceneTimelineSegmentKind::AudioClip;
    const CommandKind& kind = r.command.kind;
    switch (kind.kind()) {
        case Kind::ProjectTimelineAudioVolumeUpdate: {
            const auto& update = kind.as_project_timeline_audio_volume_update();
            update_audio(
                project, project_id, update.selection, "volume",
                [&](AudioClip& clip) { clip.volume_filter = update.volume; }, r);
            break;
        }
        case Kind::ProjectTimelineAudioNoiseCancellingStrengthUpdate: {
            const auto& update = kind.as_project_timeline_audio_noise_cancelling_strength_update();
            update_audio(
                project, project_id, update.selection, "noise cancelling strength",
                [&](AudioClip& clip) { clip.noise_cancelling_filter = update.strength; }, r);
            break;
        }
        case Kind::ProjectTimelineAudioNoiseCancellingModeUpdate: {
            const auto& update = kind.as_project_timeline_audio_noise_cancelling_mode_update();
            update_audio(
                project, project_id, update.selection, "noise cancelling mode",
                [&](AudioClip& clip) { clip.noise_cancelling_mode = update.mode; }, r);
            break;
        }
        default:
            break;
    }
    return CaseEnd::HandOn;
}

}  // namespace velmora::reducer
