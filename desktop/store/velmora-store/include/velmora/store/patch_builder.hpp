#pragma once
// Recording one node's patch for a reducer: values set, map entries inserted and removed, then a
// commit that appends the patch with the node's scope to the reducer's output, or nothing when
// nothing was recorded. Builders only read the tree.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/store/patch.hpp"

namespace velmora::store {

template <typename Node, typename Patch, typename NodeScope>
class PatchBuilder {
public:
    PatchBuilder(const Node& node, NodeScope scope) : node_(node), scope_(std::move(scope)) {}

    // `field` of the patch becomes present with the value (an earlier value is replaced).
    template <typename T, typename V>
    void set(std::optional<T> Patch::*field, V&& value) {
        (held().*field).emplace(std::forward<V>(value));
    }

    // An entry of `F_minsert`; the node is not consulted.
    template <typename T, typename V>
    void insert(model::IdMap<T> Patch::*field, std::string id, V&& value) {
        (held().*field).insert(std::move(id), T(std::forward<V>(value)));
    }

    // Appends the id to `F_mremove` when the node's map holds it; records nothing otherwise.
    template <typename T>
    void remove(const model::IdMap<T> Node::*map, std::vector<std::string> Patch::*field,
                std::string_view id) {
        Patch& p = held();
        if ((node_.*map).contains(id)) (p.*field).emplace_back(id);
    }

    // Takes the patch out; appends it with the scope when it has changes.
    void commit(std::vector<GenericPatch>& out) {
        Patch p = std::move(held());
        patch_.reset();
        if (has_changes(p)) out.push_back(GenericPatch{PatchKind(std::move(p)), Scope(scope_)});
    }

    const Patch& patch() { return held(); }

private:
    Patch& held() {
        if (!patch_) {
            // Only the system's own code can get here (an operation after the commit).
            std::fputs("patch is None\n", stderr);
            std::abort();
        }
        return *patch_;
    }

    std::optional<Patch> patch_{Patch{}};
    const Node& node_;
    NodeScope scope_;
};

template <typename Node, typename Patch, typename NodeScope>
PatchBuilder<Node, Patch, NodeScope> open_patch(const Node& node, NodeScope scope) {
    return PatchBuilder<Node, Patch, NodeScope>(node, std::move(scope));
}

using ScenePatchBuilder = PatchBuilder<Scene, ScenePatch, SceneScope>;
using SceneTimelinePatchBuilder =
    PatchBuilder<SceneTimeline, SceneTimelinePatch, SceneTimelineScope>;
using ProjectPatchBuilder = PatchBuilder<Project, ProjectPatch, ProjectScope>;
using PlaybackPatchBuilder = PatchBuilder<Playback, PlaybackPatch, PlaybackScope>;

}  // namespace velmora::store
