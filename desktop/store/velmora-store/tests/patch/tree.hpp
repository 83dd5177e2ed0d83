#pragma once
// The small tree the patch tests work on: project "p" with scene "s" (take "t" holding clip "c"),
// project source "ps" with four affinities and media "m"; and applying a patch that must not fail.

#include <gtest/gtest.h>

#include <optional>

#include "velmora/store/initial.hpp"
#include "velmora/store/patch.hpp"

namespace velmora::store {

inline Root root_with_project() {
    Root root = initial_root();
    Project project = new_default_project();
    project.id = "p";
    Scene scene;
    scene.id = "s";
    scene.seq = LSeq{"a"};
    Take take;
    take.id = "t";
    Clip clip;
    clip.id = "c";
    take.clips.insert("c", clip);
    scene.takes.insert("t", take);
    project.scenes.insert("s", scene);
    ProjectSource source;
    source.id = "ps";
    source.preferred_source_affinities = {"a", "b", "c", "d"};
    project.sources.insert("ps", source);
    Media media;
    media.id = "m";
    project.medias.insert("m", media);
    root.projects.insert("p", project);
    return root;
}

inline std::optional<GenericPatch> apply_ok(Root& root, const GenericPatch& patch) {
    auto r = apply_generic_patch(root, patch);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().full_text());
    return r.ok() ? *r : std::nullopt;
}

inline Scene& scene_of(Root& root) {
    return *root.projects.get("p")->scenes.get("s");
}

}  // namespace velmora::store
