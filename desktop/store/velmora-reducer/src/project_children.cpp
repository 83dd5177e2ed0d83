// The reducers of a project's children: background, playback, one media and one project source;
// and the dispatch that routes a command to them by its scope.

#include "velmora/reducer/reducers.hpp"
#include "velmora/store/patch.hpp"
#include "velmora/store/source_text.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;

Status dispatch_project_area_commands(const Project& project, std::string_view project_id,
                                      const Reduction& r) {
    reduce_project_background_command(project, project_id, r);
    reduce_playback_command(project.playback, project_id, r);
    if (!r.command.scope) return ok();  // routing never gets here without a project scope
    const Scope& scope = *r.command.scope;
    switch (scope.kind()) {
        case Scope::Kind::Scene:
        case Scope::Kind::Take:
        case Scope::Kind::Clip:
        case Scope::Kind::SceneTimeline:
        case Scope::Kind::SceneTimelineSegment: {
            const std::string_view scene_id = *scope_scene_id(scope);
            if (const Scene* scene = project.scenes.get(scene_id)) {
                return reduce_scene_command(*scene, project_id, scene_id, r);
            }
            break;
        }
        case Scope::Kind::Media: {
            std::string_view media_id = scope.as_media().media_id;
            if (const Media* media = project.medias.get(media_id)) {
                reduce_media_command(*media, project_id, media_id, r);
            }
            break;
        }
        case Scope::Kind::ProjectSource: {
            const std::string& source_id = scope.as_project_source().project_source_id;
            if (const ProjectSource* source = project.sources.get(source_id)) {
                reduce_project_source_command(*source, project_id, source_id, r);
            }
            break;
        }
        default:
            break;
    }
    return ok();
}

void reduce_project_background_command(const Project&, std::string_view project_id,
                                       const Reduction& r) {
    if (!r.command.kind.is_project_timeline_background_main_kind_update()) return;
    ProjectBackgroundPatch p;
    p.main_kind = r.command.kind.as_project_timeline_background_main_kind_update().main_kind;
    r.patches.push_back(GenericPatch{PatchKind::make_project_background(std::move(p)),
                                     Scope::make_project_background({std::string(project_id)})});
}

void reduce_playback_command(const Playback& playback, std::string_view project_id,
                             const Reduction& r) {
    if (!r.command.kind.is_playback_update()) return;
    const auto& update = r.command.kind.as_playback_update();
    PlaybackPatchBuilder b = open_playback_patch(playback, PlaybackScope{std::string(project_id)});
    b.patch_set_status(update.status);
    b.patch_set_time(update.time);
    b.patch_set_duration(update.duration);
    b.patch_set_video_metadata(update.video_metadata);
    b.commit_playback_patch(r.patches);
}

void reduce_media_command(const Media& media, std::string_view project_id,
                          std::string_view media_id, const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    switch (kind.kind()) {
        case Kind::MediaTranscriptionStatusUpdate:
        case Kind::MediaStatusUpdate:
        case Kind::MediaDurationUpdate:
        case Kind::MediaLocationUpdate:
        case Kind::MediaTracksUpdate:
            break;
        default:
            return;
    }
    MediaPatchBuilder b =
        open_media_patch(media, MediaScope{std::string(media_id), std::string(project_id)});
    switch (kind.kind()) {
        case Kind::MediaTranscriptionStatusUpdate:
            b.patch_set_transcription_status(kind.as_media_transcription_status_update().status);
            break;
        case Kind::MediaStatusUpdate:
            b.patch_set_status(kind.as_media_status_update().status);
            break;
        case Kind::MediaDurationUpdate:
            b.patch_set_duration(kind.as_media_duration_update().duration);
            break;
        case Kind::MediaLocationUpdate: {
            const auto& update = kind.as_media_location_update();
            b.patch_set_location(update.location);
            b.patch_set_cursor_tracking_location(update.cursor_tracking_location);
            break;
        }
        case Kind::MediaTracksUpdate:
            b.patch_set_tracks(kind.as_media_tracks_update().tracks);
            break;
        default:
            break;
    }
    b.commit_media_patch(r.patches);
}

void reduce_project_source_command(const ProjectSource& source, std::string_view project_id,
                                   std::string_view project_source_id, const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    switch (kind.kind()) {
        case Kind::ProjectSourceEnabledUpdate:
        case Kind::ProjectSourceBindingUpdate:
        case Kind::ProjectSourcePreferredSourceConfigurationUpdate:
            break;
        default:
            return;
    }
    ProjectSourcePatchBuilder b = open_project_source_patch(
        source, ProjectSourceScope{std::string(project_id), std::string(project_source_id)});
    switch (kind.kind()) {
        case Kind::ProjectSourceEnabledUpdate:
            b.patch_set_enabled(kind.as_project_source_enabled_update().enabled);
            break;
        case Kind::ProjectSourceBindingUpdate: {
            // A source that is not detected is bound all the same, with no affinities.
            const auto& update = kind.as_project_source_binding_update();
            std::vector<std::string> affinities;
            if (update.source) {
                if (const Source* detected = r.root.app.sources.get(*update.source)) {
                    affinities = source_affinities(*detected);
                }
            }
            b.patch_set_binded_source(update.source);
            b.patch_set_preferred_source_affinities(std::move(affinities));
            b.patch_set_preferred_source_configuration(update.configuration);
            break;
        }
        case Kind::ProjectSourcePreferredSourceConfigurationUpdate:
            b.patch_set_preferred_source_configuration(
                kind.as_project_source_preferred_source_configuration_update().configuration);
            break;
        default:
            break;
    }
    b.commit_project_source_patch(r.patches);
}

}  // namespace velmora::reducer
