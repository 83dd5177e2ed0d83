// The scene reducer (name, script, takes) and the take reducer below it, with the dispatches
// of the scene and take levels.

#include "velmora/reducer/reducers.hpp"
#include "velmora/store/patch.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;

namespace {

// The take a take or clip scope names, with its project and scene.
std::optional<TakeScope> take_scope_of(const std::optional<Scope>& scope) {
    if (!scope) return std::nullopt;
    if (scope->is_take()) return scope->as_take();
    if (scope->is_clip()) {
        const ClipScope& c = scope->as_clip();
        return TakeScope{c.scene_id, c.project_id, c.take_id};
    }
    return std::nullopt;
}

}  // namespace

Status reduce_scene_command(const Scene& scene, std::string_view project_id,
                            std::string_view scene_id, const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    switch (kind.kind()) {
        case Kind::ProjectSceneNameUpdate:
        case Kind::ProjectSceneScriptUpdate:
        case Kind::TakeCreate:
        case Kind::TakeDelete:
            break;
        default:
            dispatch_scene_area_commands(scene, project_id, scene_id, r);
            return ok();
    }
    ScenePatchBuilder b = open_scene_patch(scene, scene_scope(project_id, scene_id));
    switch (kind.kind()) {
        case Kind::ProjectSceneNameUpdate:
            b.patch_set_name(kind.as_project_scene_name_update().name);
            break;
        case Kind::ProjectSceneScriptUpdate: {
            const double now = TRY(r.stamps.now_unix_seconds());
            b.patch_set_script(kind.as_project_scene_script_update().script);
            b.patch_set_last_script_update(now);
            break;
        }
        case Kind::TakeCreate: {
            const Take& take = kind.as_take_create().take;
            b.patch_insert_take(take.id, take);
            break;
        }
        case Kind::TakeDelete: {
            const std::optional<TakeScope> take = take_scope_of(r.command.scope);
            if (!take) return Err("No take id in scope");
            b.patch_remove_take(take->take_id);
            break;
        }
        default:
            break;
    }
    b.commit_scene_patch(r.patches);
    dispatch_scene_area_commands(scene, project_id, scene_id, r);
    return ok();
}

void dispatch_scene_area_commands(const Scene& scene, std::string_view, std::string_view,
                                  const Reduction& r) {
    // The scene timeline level and its segments have no reducer; only takes act.
    const std::optional<TakeScope> scope = take_scope_of(r.command.scope);
    if (!scope) return;
    if (const Take* take = scene.takes.get(scope->take_id)) reduce_take_command(*take, *scope, r);
}

void reduce_take_command(const Take& take, const TakeScope& scope, const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    if (kind.is_take_name_update()) {
        TakePatchBuilder b = open_take_patch(take, scope);
        b.patch_set_name(kind.as_take_name_update().name);
        b.commit_take_patch(r.patches);
    } else if (kind.is_take_ended_at_update()) {
        TakePatchBuilder b = open_take_patch(take, scope);
        b.patch_set_ended_at(kind.as_take_ended_at_update().ended_at);
        b.commit_take_patch(r.patches);
    }
    // A clip named by a clip scope has no reducer of its own.
}

}  // namespace velmora::reducer
