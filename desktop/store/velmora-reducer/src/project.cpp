// The project reducer: the frame that picks a case by the command's kind, the cases that set
// project-level fields (tool, storage status, panels, advices, render target, closing flag),
// and the hand-on to the project's children.

#include <cmath>

#include "lazy_patch.hpp"
#include "project_cases.hpp"
#include "velmora/log/log.hpp"
#include "velmora/store/patch.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;
using LazyProjectPatch = LazyPatch<ProjectPatchBuilder, Project, ProjectScope>;

namespace {

constexpr std::string_view kTarget = "velmora_store::store::project";

// A locked custom layout source keeps its on-screen aspect ratio when the canvas changes: its
// width ratio stays and the height ratio follows. Sizes that would divide by zero, or a result
// that is not a finite number, leave the entry as it is (a NaN ratio would make the project
// unreadable once written).
void keep_aspect_ratio(CustomLayoutSource& s, double w0, double h0, double w1, double h1) {
    const double width_ratio = s.width_ratio;
    const double height_ratio = s.height_ratio;
    if (!(w0 > 0 && h0 > 0 && h1 > 0 && width_ratio > 0 && height_ratio > 0)) return;
    const double old_width = width_ratio * w0;
    const double old_height = height_ratio * h0;
    const double aspect = old_width / old_height;
    const double new_width = width_ratio * w1;
    const double new_height = new_width / aspect;
    const double new_height_ratio = new_height / h1;
    if (!std::isfinite(new_height_ratio)) return;
    log::info(kTarget,
              "Updating custom layout source to preserve aspect ratio - Previous: "
              "width_ratio={}, height_ratio={}, width={}, height={}, aspect_ratio={} | New: "
              "width_ratio={}, height_ratio={}, width={}, height={}",
              width_ratio, height_ratio, old_width, old_height, aspect, width_ratio,
              new_height_ratio, new_width, new_height);
    s.height_ratio = new_height_ratio;
}

// After a render-target change: every custom layout segment with a locked source is written
// again with the recomputed sources, one scene-timeline patch per scene that has one.
void keep_locked_aspect_ratios(const Project& project, std::string_view project_id,
                               const RenderTarget& target, Patches& patches) {
    const double w0 = project.render_target.width;
    const double h0 = project.render_target.height;
    const double w1 = target.width;
    const double h1 = target.height;
    for (const auto& [scene_id, scene] : project.scenes) {
        SceneTimelinePatchBuilder b = open_scene_timeline_patch(
            scene.timeline, scene_timeline_scope(scene_scope(project_id, scene_id)));
        for (const auto& [segment_id, segment] : scene.timeline.segments) {
            if (!segment.kind.is_layout()) continue;
            const std::optional<LayoutKind>& layout = segment.kind.as_layout().layout_kind;
            if (!layout || !layout->is_custom()) continue;
            std::vector<CustomLayoutSource> sources = layout->as_custom().sources;
            bool locked = false;
            for (CustomLayoutSource& source : sources) {
                if (!source.lock_aspect_ratio.value_or(false)) continue;
                locked = true;
                keep_aspect_ratio(source, w0, h0, w1, h1);
            }
            if (!locked) continue;
            SceneTimelineSegment updated = segment;
            updated.kind = SceneTimelineSegmentKind(SceneTimelineSegmentKind::Layout{
                LayoutKind(LayoutKind::Custom{std::move(sources)})});
            b.patch_insert_scene_timeline_segment(segment_id, std::move(updated));
        }
        b.commit_scene_timeline_patch(patches);
    }
}

// The cases that set fields of the project itself.
void reduce_project_fields(const Project& project, std::string_view project_id,
                           const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    LazyProjectPatch b(project, ProjectScope{std::string(project_id)});
    switch (kind.kind()) {
        case Kind::SelectActiveProjectTool:
            b->patch_set_active_tool(kind.as_select_active_project_tool().tool);
            break;
        case Kind::ProjectStorageStatusUpdate:
            b->patch_set_storage_status(kind.as_project_storage_status_update().status);
            break;
        case Kind::ProjectActiveEditPanelUpdate:
            b->patch_set_active_edit_panel(kind.as_project_active_edit_panel_update().panel);
            break;
        case Kind::ProjectActiveLayoutPresetCategoryUpdate:
            b->patch_set_active_layout_preset_category(
                kind.as_project_active_layout_preset_category_update().category);
            break;
        case Kind::AdviceCreate: {
            const Advice& advice = kind.as_advice_create().advice;
            b->patch_insert_advice(advice.id, advice);
            break;
        }
        case Kind::AdviceClose:
            b->patch_remove_advice(kind.as_advice_close().id);
            break;
        case Kind::ProjectClosingUpdate:
            b->patch_set_closing(kind.as_project_closing_update().closing);
            break;
        case Kind::ProjectRenderTargetUpdate: {
            const RenderTarget& target = kind.as_project_render_target_update().target;
            b->patch_set_render_target(target);
            b.commit(&ProjectPatchBuilder::commit_project_patch, r.patches);
            // The project's patch comes first, then the scenes whose layouts follow it.
            keep_locked_aspect_ratios(project, project_id, target, r.patches);
            return;
        }
        default:
            break;
    }
    b.commit(&ProjectPatchBuilder::commit_project_patch, r.patches);
}

}  // namespace

Status reduce_project_command(const Project& project, std::string_view project_id,
                              const Reduction& r) {
    CaseEnd end = CaseEnd::HandOn;
    switch (r.command.kind.kind()) {
        case Kind::SelectActiveProjectTool:
        case Kind::ProjectStorageStatusUpdate:
        case Kind::ProjectActiveEditPanelUpdate:
        case Kind::ProjectActiveLayoutPresetCategoryUpdate:
        case Kind::AdviceCreate:
        case Kind::AdviceClose:
        case Kind::ProjectRenderTargetUpdate:
        case Kind::ProjectClosingUpdate:
            reduce_project_fields(project, project_id, r);
            break;

        case Kind::ProjectExportVideoDialogOpen:
        case Kind::ProjectExportVideoDialogClose:
        case Kind::ProjectExportTimelineDialogUpdate:
        case Kind::ProjectExportTimelineDialogClose:
        case Kind::ProjectExportRecordingsDialogUpdate:
        case Kind::ProjectExportRecordingsDialogClose:
        case Kind::ProjectTakePreviewDialogOpen:
        case Kind::ProjectTakePreviewDialogClose:
        case Kind::ProjectTakePreviewDialogMainClipIdUpdate:
        case Kind::ProjectRecoveryDialogOpen:
        case Kind::ProjectRecoveryDialogMediasAdd:
        case Kind::ProjectRecoveryDialogClose:
            end = TRY(reduce_project_dialog_command(project, project_id, r));
            break;

        case Kind::ProjectSourceBindingBatchUpdate:
        case Kind::ProjectTimelineSelectionUpdate:
        case Kind::ProjectTimelineSelectionAdd:
        case Kind::ProjectTimelineSelectionXor:
        case Kind::ProjectTimelineSelectionSelectAll:
        case Kind::ProjectTimelineRangeUpdate:
        case Kind::ProjectTimelineToolUpdate:
            end = TRY(reduce_project_selection_command(project, project_id, r));
            break;

        case Kind::ProjectTimelineTakeAddToScene:
            end = TRY(reduce_project_take_insertion_command(project, project_id, r));
            break;

        case Kind::ProjectTimelineClipRightTrim:
        case Kind::ProjectTimelineClipLeftTrim:
        case Kind::ProjectTimelineCutRange:
            end = TRY(reduce_project_cut_command(project, project_id, r));
            break;

        case Kind::ProjectTimelineClipRightUntrim:
        case Kind::ProjectTimelineClipLeftUntrim:
            end = TRY(reduce_project_untrim_command(project, project_id, r));
            break;

        case Kind::ProjectTimelineTranscriptionChangeText:
            end = TRY(reduce_project_transcript_command(project, project_id, r));
            break;

        case Kind::ProjectTimelineMove:
        case Kind::ProjectTimelineSplit:
        case Kind::ProjectTimelineDelete:
            end = TRY(reduce_project_move_command(project, project_id, r));
            break;

        case Kind::ProjectTimelineLayoutUpdateForRange:
        case Kind::ProjectTimelineLayoutUpdateForSelection:
        case Kind::ProjectTimelineScreenZoomCreateForRange:
        case Kind::ProjectTimelineScreenZoomUpdateForSelection:
        case Kind::ProjectTimelineScreenZoomApplyHints:
            end = TRY(reduce_project_layout_command(project, project_id, r));
            break;

        case Kind::ProjectTimelineAudioVolumeUpdate:
        case Kind::ProjectTimelineAudioNoiseCancellingStrengthUpdate:
        case Kind::ProjectTimelineAudioNoiseCancellingModeUpdate:
            end = TRY(reduce_project_audio_command(project, project_id, r));
            break;

        case Kind::ProjectSceneCreate:
        case Kind::ProjectScenesMove:
        case Kind::ProjectActiveSceneUpdate:
        case Kind::ProjectMoveToEndOfPreviousScene:
        case Kind::ProjectMoveToStartOfNextScene:
        case Kind::ProjectSceneDelete:
        case Kind::ProjectSceneSplit:
        case Kind::ProjectSceneMergeWithPrevious:
            end = TRY(reduce_project_scene_command(project, project_id, r));
            break;

        case Kind::TakeCreate:
        case Kind::TakeDelete:
        case Kind::MediaCreate:
        case Kind::ClipStartOffsetUpdateAllForMedia:
        case Kind::ProjectContentsDelete:
            end = TRY(reduce_project_take_media_command(project, project_id, r));
            break;

        default:
            break;
    }
    if (end == CaseEnd::Done) return ok();
    return dispatch_project_area_commands(project, project_id, r);
}

}  // namespace velmora::reducer
