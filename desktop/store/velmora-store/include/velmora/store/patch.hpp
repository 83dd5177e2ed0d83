#pragma once
// Applying patches to the state tree: finding the node a patch addresses (through the ids of its
// scope), changing it field by field and handing back the inverse patch, plus the scope helpers
// and the test of whether a patch changes a project's content.

#include <optional>
#include <string>
#include <string_view>

#include "velmora/base/result.hpp"
#include "velmora/store/model/patches.hpp"
#include "velmora/store/model/root.hpp"
#include "velmora/store/model/scope.hpp"

namespace velmora::store {

// Applies one patch to the root. Gives the inverse patch (same kind, a copy of the scope), or
// none when the patch names a node that is not in the tree (nothing changed, nothing reported).
// A patch whose list indices do not fit the node is refused as a whole with an error (and
// logged): the tree is left exactly as it was.
Result<std::optional<GenericPatch>> apply_generic_patch(Root& root, const GenericPatch& patch);

// The levels of the dispatch: each either applies the patch to a node below it or passes.
// `std::nullopt` inside the result means "not found / passed on".
using Applied = Result<std::optional<PatchKind>>;
Applied apply_patch_in_app(App& app, const GenericPatch& patch);
Applied apply_patch_in_project(Project& project, const GenericPatch& patch);
Applied apply_patch_in_scene(Scene& scene, const GenericPatch& patch);
Applied apply_patch_in_scene_timeline(SceneTimeline& timeline, const GenericPatch& patch);
Applied apply_patch_in_take(Take& take, const GenericPatch& patch);

// Whether the node patch carries anything (a present field or a non-empty operation).
bool has_changes(const PatchKind& kind);

// Whether the patch changes the content of a project (what is saved and exported), as opposed
// to its view state (playback, selection, tools, dialogs, where files sit).
bool changes_project_content(const PatchKind& kind);

// The project id a scope carries, for the variants below a project.
std::optional<std::string_view> scope_project_id(const Scope& scope);
// The scene id a scope carries, for the scene and the variants below it (not media).
std::optional<std::string_view> scope_scene_id(const Scope& scope);

SceneScope scene_scope(std::string_view project_id, std::string_view scene_id);
SceneTimelineScope scene_timeline_scope(const SceneScope& scope);
ClipScope clip_scope(const TakeScope& scope, std::string_view clip_id);

}  // namespace velmora::store
