// The project-level side of takes and medias: the medias a new take brings, the clip segments a
// deleted take leaves in any scene's timeline, single medias, the start offset of every clip cut
// from one media, and wiping a project's medias and takes. The takes themselves are added and
// removed by the scene reducer, which runs after this one for the same command.

#include "lazy_patch.hpp"
#include "project_cases.hpp"
#include "velmora/store/patch.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;
using LazyProjectPatch = LazyPatch<ProjectPatchBuilder, Project, ProjectScope>;

namespace {

// The take named by the command's scope: a scene id and a take id.
Result<std::pair<std::string_view, std::string_view>> take_of_scope(const Reduction& r) {
    const std::optional<Scope>& scope = r.command.scope;
    if (!scope || !scope_scene_id(*scope))
        return Err("No scene id in scope for take delete command");
    if (scope->is_take())
        return std::pair{std::string_view(scope->as_take().scene_id),
                         std::string_view(scope->as_take().take_id)};
    if (scope->is_clip())
        return std::pair{std::string_view(scope->as_clip().scene_id),
                         std::string_view(scope->as_clip().take_id)};
    return Err("No take id in scope for take delete command");
}

// A clip of the take may have been moved into any scene, so every timeline is searched.
Status remove_take_segments(const Project& project, std::string_view project_id,
                            const Reduction& r) {
    const auto [scene_id, take_id] = TRY(take_of_scope(r));
    for (const auto& [id, scene] : project.scenes) {
        SceneTimelinePatchBuilder b = open_scene_timeline_patch(
            scene.timeline, scene_timeline_scope(scene_scope(project_id, id)));
        for (const auto& [segment_id, segment] : scene.timeline.segments) {
            const SceneTimelineSegmentKind& kind = segment.kind;
            bool of_take = false;
            if (kind.is_video_clip())
                of_take = kind.as_video_clip().scene_id == scene_id &&
                          kind.as_video_clip().take_id == take_id;
            else if (kind.is_audio_clip())
                of_take = kind.as_audio_clip().scene_id == scene_id &&
                          kind.as_audio_clip().take_id == take_id;
            if (of_take) b.patch_remove_scene_timeline_segment(segment_id);
        }
        b.commit_scene_timeline_patch(r.patches);
    }
    return ok();
}

void update_start_offsets(const Project& project, std::string_view project_id,
                          const CommandKind::ClipStartOffsetUpdateAllForMedia& update,
                          const Reduction& r) {
    for (const auto& [scene_id, scene] : project.scenes) {
        for (const auto& [take_id, take] : scene.takes) {
            for (const auto& [clip_id, clip] : take.clips) {
                if (clip.media != update.media_id) continue;
                ClipPatchBuilder b = open_clip_patch(
                    clip, ClipScope{scene_id, std::string(project_id), take_id, clip_id});
                b.patch_set_start_offset(update.start_offset);
                b.commit_clip_patch(r.patches);
            }
        }
    }
}

void delete_contents(const Project& project, std::string_view project_id,
                     const CommandKind::ProjectContentsDelete& what, const Reduction& r) {
    if (what.delete_medias) {
        LazyProjectPatch b(project, ProjectScope{std::string(project_id)});
        for (const auto& [media_id, media] : project.medias) b->patch_remove_media(media_id);
        b.commit(&ProjectPatchBuilder::commit_project_patch, r.patches);
    }
    if (!what.delete_takes) return;
    for (const auto& [scene_id, scene] : project.scenes) {
        const SceneScope scope = scene_scope(project_id, scene_id);
        ScenePatchBuilder takes = open_scene_patch(scene, scope);
        for (const auto& [take_id, take] : scene.takes) takes.patch_remove_take(take_id);
        takes.commit_scene_patch(r.patches);
        ScenePatchBuilder timeline = open_scene_patch(scene, scope);
        timeline.patch_set_timeline(SceneTimeline{});
        timeline.commit_scene_patch(r.patches);
    }
}

}  // namespace

CaseResult reduce_project_take_media_command(const Project& project, std::string_view project_id,
                                             const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    switch (kind.kind()) {
        case Kind::TakeCreate: {
            LazyProjectPatch b(project, ProjectScope{std::string(project_id)});
            for (const Media& media : kind.as_take_create().medias)
                b->patch_insert_media(media.id, media);
            b.commit(&ProjectPatchBuilder::commit_project_patch, r.patches);
            break;
        }
        case Kind::TakeDelete:
            TRY(remove_take_segments(project, project_id, r));
            break;
        case Kind::MediaCreate: {
            ProjectPatchBuilder b =
                open_project_patch(project, ProjectScope{std::string(project_id)});
            const Media& media = kind.as_media_create().media;
            b.patch_insert_media(media.id, media);
            b.commit_project_patch(r.patches);
            break;
        }
        case Kind::ClipStartOffsetUpdateAllForMedia:
            update_start_offsets(project, project_id,
                                 kind.as_clip_start_offset_update_all_for_media(), r);
            break;
        case Kind::ProjectContentsDelete:
            delete_contents(project, project_id, kind.as_project_contents_delete(), r);
            break;
        default:
            break;
    }
    return CaseEnd::HandOn;
}

}  // namespace velmora::reducer
