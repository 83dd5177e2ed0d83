// The dialogs a project holds: export video, export timeline, export recordings, take preview
// and recovery. A dialog is open while its field holds a value.

#include "lazy_patch.hpp"
#include "project_cases.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;
using LazyProjectPatch = LazyPatch<ProjectPatchBuilder, Project, ProjectScope>;

CaseResult reduce_project_dialog_command(const Project& project, std::string_view project_id,
                                         const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    LazyProjectPatch b(project, ProjectScope{std::string(project_id)});
    switch (kind.kind()) {
        case Kind::ProjectExportVideoDialogOpen:
            b->patch_set_export_video_dialog(ExportVideoDialog{});
            break;
        case Kind::ProjectExportVideoDialogClose:
            b->patch_set_export_video_dialog(std::nullopt);
            break;
        case Kind::ProjectExportTimelineDialogUpdate:
            b->patch_set_export_timeline_dialog(
                kind.as_project_export_timeline_dialog_update().options);
            break;
        case Kind::ProjectExportTimelineDialogClose:
            b->patch_set_export_timeline_dialog(std::nullopt);
            break;
        case Kind::ProjectExportRecordingsDialogUpdate:
            b->patch_set_export_recordings_dialog(
                kind.as_project_export_recordings_dialog_update().dialog);
            break;
        case Kind::ProjectExportRecordingsDialogClose:
            b->patch_set_export_recordings_dialog(std::nullopt);
            break;
        case Kind::ProjectTakePreviewDialogOpen:
            b->patch_set_take_preview_dialog(kind.as_project_take_preview_dialog_open().dialog);
            break;
        case Kind::ProjectTakePreviewDialogClose:
            b->patch_set_take_preview_dialog(std::nullopt);
            break;
        case Kind::ProjectTakePreviewDialogMainClipIdUpdate:
            // Only an open dialog changes; a closed one stays closed.
            if (project.take_preview_dialog) {
                TakePreviewDialog dialog = *project.take_preview_dialog;
                dialog.main_clip_id =
                    kind.as_project_take_preview_dialog_main_clip_id_update().main_clip_id;
                b->patch_set_take_preview_dialog(std::move(dialog));
            }
            break;
        case Kind::ProjectRecoveryDialogOpen:
            b->patch_set_recovery_dialog(
                RecoveryDialog{kind.as_project_recovery_dialog_open().medias});
            break;
        case Kind::ProjectRecoveryDialogMediasAdd: {
            // Added after the listed ones, duplicates kept.
            const std::vector<std::string>& added =
                kind.as_project_recovery_dialog_medias_add().medias;
            RecoveryDialog dialog = project.recovery_dialog.value_or(RecoveryDialog{});
            dialog.medias.insert(dialog.medias.end(), added.begin(), added.end());
            b->patch_set_recovery_dialog(std::move(dialog));
            break;
        }
        case Kind::ProjectRecoveryDialogClose:
            b->patch_set_recovery_dialog(std::nullopt);
            break;
        default:
            break;
    }
    b.commit(&ProjectPatchBuilder::commit_project_patch, r.patches);
    return CaseEnd::HandOn;
}

}  // namespace velmora::reducer
