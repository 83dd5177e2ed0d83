// The recorder and project loading session reducers: single-field updates of nodes under the
// root.

#include "lazy_patch.hpp"
#include "velmora/reducer/reducers.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;
using LazyRecorderPatch = LazyPatch<RecorderPatchBuilder, Recorder, RecorderScope>;

void reduce_recorder_command(const Recorder& recorder, const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    LazyRecorderPatch b(recorder, RecorderScope{});
    switch (kind.kind()) {
        case Kind::RecorderCountdownUpdate:
            b->patch_set_countdown(kind.as_recorder_countdown_update().countdown);
            break;
        case Kind::RecorderMainPreviewSourceUpdate:
            b->patch_set_main_preview_source(kind.as_recorder_main_preview_source_update().source);
            break;
        case Kind::RecorderActiveTargetUpdate:
            b->patch_set_active_target(kind.as_recorder_active_target_update().target);
            break;
        case Kind::RecorderActiveTakeUpdate:
            b->patch_set_active_take(kind.as_recorder_active_take_update().take);
            break;
        case Kind::RecorderStatusUpdate:
            b->patch_set_status(kind.as_recorder_status_update().status);
            break;
        default:
            break;
    }
    b.commit(&RecorderPatchBuilder::commit_recorder_patch, r.patches);
}

void reduce_project_loading_session_command(const ProjectLoadingSession& session,
                                            std::string_view session_id, const Reduction& r) {
    if (!r.command.kind.is_project_loading_session_status_update()) return;
    ProjectLoadingSessionPatchBuilder b = open_project_loading_session_patch(
        session, ProjectLoadingSessionScope{std::string(session_id)});
    b.patch_set_status(r.command.kind.as_project_loading_session_status_update().status);
    b.commit_project_loading_session_patch(r.patches);
}

}  // namespace velmora::reducer
