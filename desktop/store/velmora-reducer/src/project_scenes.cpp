// Scene commands of the project: creating, ordering, deleting, splitting and merging scenes and
// moving the focus between them. The order of scenes is their order keys, so reordering only
// writes new keys.

#include <fmt/format.h>

#include "project_cases.hpp"
#include "velmora/rich_text/operations.hpp"
#include "velmora/store/patch.hpp"
#include "velmora/store/scene_names.hpp"
#include "velmora/store/sequence.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;

namespace {

Result<std::string_view> scope_scene(const Reduction& r) {
    if (!r.command.scope || !r.command.scope->is_scene()) return Err("Expected a scene scope");
    return std::string_view(r.command.scope->as_scene().scene_id);
}

ProjectPatchBuilder project_patch(const Project& project, std::string_view project_id) {
    return open_project_patch(project, ProjectScope{std::string(project_id)});
}

Status create_scene(const Project& project, std::string_view project_id,
                    const CommandKind::ProjectSceneCreate& create, const Reduction& r) {
    LSeq key = TRY(scene_key_for_insertion(project.scenes, create.after, create.before));
    Scene scene = create.scene;
    scene.seq = std::move(key);
    ProjectPatchBuilder b = project_patch(project, project_id);
    const std::string id = scene.id;
    b.patch_insert_scene(id, std::move(scene));
    if (!create.prevent_focus.value_or(false)) b.patch_set_active_scene(id);
    b.commit_project_patch(r.patches);
    return ok();
}

// The scenes land in list order right after `after` (or before `before`), one after the other;
// every key is made against the keys given so far, so the whole list is checked first.
Status move_scenes(const Project& project, std::string_view project_id,
                   const CommandKind::ProjectScenesMove& move, const Reduction& r) {
    for (const std::string& id : move.scenes)
        if (!project.scenes.contains(id)) return Err(fmt::format("Scene {} not found", id));
    model::IdMap<Scene> working = project.scenes;
    std::optional<std::string> previous = move.after;
    Patches out;
    for (const std::string& id : move.scenes) {
        LSeq key = TRY(scene_key_for_insertion(working, previous, move.before));
        const Scene& scene = *project.scenes.get(id);
        ScenePatchBuilder b = open_scene_patch(scene, scene_scope(project_id, id));
        b.patch_set_seq(key);
        b.commit_scene_patch(out);
        working.get(id)->seq = std::move(key);
        previous = id;
    }
    r.patches.insert(r.patches.end(), std::make_move_iterator(out.begin()),
                     std::make_move_iterator(out.end()));
    return ok();
}

Status move_to_neighbour(const Project& project, std::string_view project_id, bool previous,
                         const Reduction& r) {
    const std::string_view scene_id = TRY(scope_scene(r));
    const SceneNeighbours around = scene_neighbours(project.scenes, scene_id);
    const Scene* target = previous ? around.previous : around.following;
    if (!target) return ok();
    if (target->script) {
        rich_text::RichText script = *target->script;
        const std::uint64_t caret =
            previous ? rich_text::end_position(script) : (script.content.empty() ? 0 : 1);
        script.selection = rich_text::Selection{caret, caret};
        ScenePatchBuilder b = open_scene_patch(*target, scene_scope(project_id, target->id));
        b.patch_set_script(std::move(script));
        b.commit_scene_patch(r.patches);
    }
    ProjectPatchBuilder b = project_patch(project, project_id);
    b.patch_set_active_scene(target->id);
    b.commit_project_patch(r.patches);
    return ok();
}

Status delete_scene(const Project& project, std::string_view project_id, const Reduction& r) {
    const std::string_view scene_id = TRY(scope_scene(r));
    ProjectPatchBuilder b = project_patch(project, project_id);
    b.patch_remove_scene(scene_id);
    if (project.active_scene == scene_id) {
        const SceneNeighbours around = scene_neighbours(project.scenes, scene_id);
        const Scene* next = around.previous ? around.previous : around.following;
        b.patch_set_active_scene(next ? std::optional<std::string>(next->id) : std::nullopt);
    }
    b.commit_project_patch(r.patches);
    return ok();
}

Status split_scene(const Project& project, std::string_view project_id, std::int32_t position,
                   const Reduction& r) {
    const std::string_view scene_id = TRY(scope_scene(r));
    const SceneNeighbours around = scene_neighbours(project.scenes, scene_id);
    if (!around.scene) return Err("Scene not found");
    const Scene& scene = *around.scene;
    if (!scene.script) return ok();
    if (position < 0) return Err("out of range integral type conversion attempted");
    Scene first = scene;
    rich_text::RichText second_script =
        TRY(rich_text::split_at(*first.script, std::uint64_t(position)));

    std::vector<std::string> names;
    for (const auto& [id, other] : project.scenes)
        if (other.name) names.push_back(*other.name);
    Scene second;
    second.id = r.stamps.new_uuid_v4();
    second.script = std::move(second_script);
    second.seq = TRY(between(
        scene.seq, around.following ? std::optional<LSeq>(around.following->seq) : std::nullopt));
    second.name = generate_scene_name(
        scene.name ? std::optional<std::string_view>(*scene.name) : std::nullopt, names);
    second.last_script_update = scene.last_script_update;

    ProjectPatchBuilder b = project_patch(project, project_id);
    b.patch_set_active_scene(second.id);
    b.patch_insert_scene(std::string(scene_id), std::move(first));
    const std::string second_id = second.id;
    b.patch_insert_scene(second_id, std::move(second));
    b.commit_project_patch(r.patches);
    return ok();
}

// The merged scene is the previous one with both scripts; the merged-away scene's takes and
// timeline go with it (an undo brings them back).
Status merge_with_previous(const Project& project, std::string_view project_id,
                           const Reduction& r) {
    const std::string_view scene_id = TRY(scope_scene(r));
    const SceneNeighbours around = scene_neighbours(project.scenes, scene_id);
    // An unknown scene has no neighbours either, so it reads as the first scene.
    if (!around.previous) return Err("No previous scene to merge with");
    if (!around.scene) return Err("Scene not found");
    const Scene& previous = *around.previous;
    const Scene& scene = *around.scene;
    Scene merged = previous;
    if (merged.script && scene.script)
        rich_text::append(*merged.script, *scene.script);
    else if (!merged.script)
        merged.script = scene.script;

    ProjectPatchBuilder b = project_patch(project, project_id);
    b.patch_remove_scene(scene_id);
    b.patch_set_active_scene(previous.id);
    b.patch_insert_scene(previous.id, std::move(merged));
    b.commit_project_patch(r.patches);
    return ok();
}

}  // namespace

CaseResult reduce_project_scene_command(const Project& project, std::string_view project_id,
                                        const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    switch (kind.kind()) {
        case Kind::ProjectSceneCreate:
            TRY(create_scene(project, project_id, kind.as_project_scene_create(), r));
            break;
        case Kind::ProjectScenesMove:
            TRY(move_scenes(project, project_id, kind.as_project_scenes_move(), r));
            break;
        case Kind::ProjectActiveSceneUpdate: {
            ProjectPatchBuilder b = project_patch(project, project_id);
            const std::optional<Scope>& scope = r.command.scope;
            b.patch_set_active_scene(scope && scope->is_scene()
                                         ? std::optional<std::string>(scope->as_scene().scene_id)
                                         : std::nullopt);
            b.commit_project_patch(r.patches);
            break;
        }
        case Kind::ProjectMoveToEndOfPreviousScene:
            TRY(move_to_neighbour(project, project_id, true, r));
            break;
        case Kind::ProjectMoveToStartOfNextScene:
            TRY(move_to_neighbour(project, project_id, false, r));
            break;
        case Kind::ProjectSceneDelete:
            TRY(delete_scene(project, project_id, r));
            break;
        case Kind::ProjectSceneSplit:
            TRY(split_scene(project, project_id, kind.as_project_scene_split().position, r));
            break;
        case Kind::ProjectSceneMergeWithPrevious:
            TRY(merge_with_previous(project, project_id, r));
            break;
        default:
            break;
    }
    return CaseEnd::HandOn;
}

}  // namespace velmora::reducer
