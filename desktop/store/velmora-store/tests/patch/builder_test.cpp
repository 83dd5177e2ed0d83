// Patch builders: what the named operations record, what a commit appends (and when nothing),
// how the recorded patches apply in commit order, and misuse after the commit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree.hpp"
#include "velmora/model/json.hpp"

namespace velmora::store {
namespace {

using Strings = std::vector<std::string>;

void apply_all(Root& root, const std::vector<GenericPatch>& patches) {
    for (const auto& p : patches) EXPECT_TRUE(apply_ok(root, p).has_value()) << debug_text(p);
}

Take take_named(std::string id, std::string name) {
    Take t;
    t.id = std::move(id);
    t.name = std::move(name);
    return t;
}

TEST(PatchBuilder, EmptyCommitAppendsNothingAndStillEndsTheBuilder) {
    Root root = root_with_project();
    const Project& project = *root.projects.get("p");
    std::vector<GenericPatch> out;

    auto b = open_project_patch(project, ProjectScope{"p"});
    b.commit_project_patch(out);
    EXPECT_TRUE(out.empty());
    EXPECT_DEATH(b.patch_set_name("x"), "patch is None");

    // A removal of an id the node does not hold is the only operation: still nothing.
    auto r = open_project_patch(project, ProjectScope{"p"});
    r.patch_remove_scene("missing");
    EXPECT_TRUE(r.patch().scenes_mremove.empty());
    r.commit_project_patch(out);
    EXPECT_TRUE(out.empty());
}

TEST(PatchBuilder, InsertReplacesEarlierInsertAndCommitCopiesTheScope) {
    SceneTimeline timeline;
    std::vector<GenericPatch> out;
    auto b = open_scene_timeline_patch(timeline, scene_timeline_scope(scene_scope("p", "s")));
    SceneTimelineSegment first;
    first.order = 1;
    SceneTimelineSegment second;
    second.order = 2;
    b.patch_insert_scene_timeline_segment("new", first);
    b.patch_insert_scene_timeline_segment("new", second);
    b.commit_scene_timeline_patch(out);

    ASSERT_EQ(out.size(), 1u);
    const auto& p = out[0].kind.as_scene_timeline();
    ASSERT_EQ(p.segments_minsert.size(), 1u);
    EXPECT_EQ(p.segments_minsert.get("new")->order, 2);
    EXPECT_TRUE(p.segments_mremove.empty());
    EXPECT_FALSE(p.segments.has_value());
    EXPECT_EQ(out[0].scope, Scope(SceneTimelineScope{"s", "p"}));
}

TEST(PatchBuilder, RemovalsConsultTheCurrentNodeOnly) {
    Root root = root_with_project();
    std::vector<GenericPatch> out;

    // Inserted then removed in one builder: the new id is not in the node, so only the insertion
    // is recorded and the take exists afterwards.
    auto b = open_scene_patch(scene_of(root), SceneScope{"s", "p"});
    b.patch_insert_take("new", take_named("new", "fresh"));
    b.patch_remove_take("new");
    // An existing id removed twice is recorded twice.
    b.patch_remove_take("t");
    b.patch_remove_take("t");
    EXPECT_EQ(b.patch().takes_mremove, (Strings{"t", "t"}));
    b.commit_scene_patch(out);
    apply_all(root, out);
    EXPECT_TRUE(scene_of(root).takes.contains("new"));
    EXPECT_FALSE(scene_of(root).takes.contains("t"));

    // Removed then inserted again: both are recorded, and since insertions apply before
    // removals the take is gone afterwards.
    out.clear();
    auto c = open_scene_patch(scene_of(root), SceneScope{"s", "p"});
    c.patch_remove_take("new");
    c.patch_insert_take("new", take_named("new", "again"));
    c.commit_scene_patch(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind.as_scene().takes_mremove, Strings{"new"});
    EXPECT_EQ(out[0].kind.as_scene().takes_minsert.size(), 1u);
    apply_all(root, out);
    EXPECT_FALSE(scene_of(root).takes.contains("new"));
}

TEST(PatchBuilder, ClearingANullableFieldIsAChangeWrittenAsNull) {
    Project project = new_default_project();
    project.active_scene = "s";
    std::vector<GenericPatch> out;
    auto b = open_project_patch(project, ProjectScope{"p"});
    b.patch_set_active_scene("t");
    b.patch_set_active_scene(std::nullopt);  // a later set replaces the earlier one
    b.commit_project_patch(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(has_changes(out[0].kind));

    std::string text;
    json::Writer w(text, json::Writer::Style::Compact);
    write(w, out[0]);
    EXPECT_EQ(text, R"({"kind":{"__patch_kind":"Project","active_scene":null},)"
                    R"("scope":{"kind":"Project","project_id":"p"}})");
}

TEST(PatchBuilder, TwoBuildersOfOneNodeApplyInCommitOrder) {
    Root root = root_with_project();
    const Project& project = *root.projects.get("p");
    std::vector<GenericPatch> out;
    // Both builders read the tree as it was: the second does not see the first's change.
    auto first = open_project_patch(project, ProjectScope{"p"});
    auto second = open_project_patch(project, ProjectScope{"p"});
    first.patch_set_name("first");
    first.patch_set_active_scene("s");
    second.patch_set_name("second");
    first.commit_project_patch(out);
    second.commit_project_patch(out);
    ASSERT_EQ(out.size(), 2u);
    apply_all(root, out);
    EXPECT_EQ(root.projects.get("p")->name, "second");
    EXPECT_EQ(root.projects.get("p")->active_scene, std::optional<std::string>("s"));
}

TEST(PatchBuilder, UnitScopesAndWholeValues) {
    Root root = initial_root();
    std::vector<GenericPatch> out;
    auto app = open_app_patch(root.app, AppScope{});
    FramebufferMetadata fb;
    app.patch_insert_framebuffer_metadata("fb", fb);
    app.commit_app_patch(out);
    auto settings = open_settings_patch(root.settings, SettingsScope{});
    settings.patch_set_favorite_layout_presets({});
    settings.commit_settings_patch(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].scope.is_app());
    EXPECT_TRUE(out[1].scope.is_settings());
    apply_all(root, out);
    EXPECT_TRUE(root.app.framebuffers.contains("fb"));
    EXPECT_TRUE(root.settings.favorite_layout_presets.empty());
}

TEST(PatchBuilderDeathTest, SecondCommitIsFatal) {
    Project project;
    std::vector<GenericPatch> out;
    auto b = open_project_patch(project, ProjectScope{"p"});
    b.patch_set_name("x");
    b.commit_project_patch(out);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_DEATH(b.commit_project_patch(out), "patch is None");
}

}  // namespace
}  // namespace velmora::store
