// Applying patches through the dispatch: which node a patch reaches, the steps of value, map and
// list fields and the inverses they record, and patches refused for indices that do not fit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree.hpp"

namespace velmora::store {
namespace {

using Strings = std::vector<std::string>;

TEST(PatchApply, KindDecidesForSingleNodesAndInverseKeepsScope) {
    Root root = root_with_project();
    SettingsPatch p;
    p.loaded = true;
    const bool old = root.settings.loaded;
    GenericPatch g{p, ProjectScope{"p"}};
    auto inv = apply_ok(root, g);
    ASSERT_TRUE(inv);
    EXPECT_TRUE(root.settings.loaded);
    SettingsPatch expected;
    expected.loaded = old;
    EXPECT_EQ(inv->kind, PatchKind(expected));
    EXPECT_EQ(inv->scope, Scope(ProjectScope{"p"}));

    // Permissions with any scope reach the application's permissions.
    PermissionsPatch perm;
    perm.has_camera_permission = !root.app.permissions.has_camera_permission;
    ASSERT_TRUE(apply_ok(root, GenericPatch{perm, NotificationScope{"x"}}));
    EXPECT_EQ(root.app.permissions.has_camera_permission, *perm.has_camera_permission);
}

TEST(PatchApply, ScopesThatReachNoNodeChangeNothing) {
    Root root = root_with_project();
    const Root before = root;
    NotificationPatch n;
    n.title = "x";
    EXPECT_FALSE(apply_ok(root, GenericPatch{n, NotificationScope{"missing"}}));
    ClipPatch clip;
    clip.start_offset = 3.0;
    EXPECT_FALSE(apply_ok(root, GenericPatch{clip, TakeScope{"s", "p", "t"}}));
    TakePatch take;
    take.started_at = 9.0;
    EXPECT_FALSE(apply_ok(root, GenericPatch{take, SceneScope{"s", "p"}}));
    MediaPatch media;
    media.duration = std::optional<double>(4.0);
    EXPECT_FALSE(apply_ok(root, GenericPatch{media, ProjectSourceScope{"p", "ps"}}));
    SceneTimelineSegmentPatch seg;
    seg.order = 2;
    EXPECT_FALSE(apply_ok(root, GenericPatch{seg, SceneTimelineSegmentScope{"s", "p", "nope"}}));
    SourcePatch source;
    source.name = "n";
    EXPECT_FALSE(apply_ok(root, GenericPatch{source, SourceScope{"nope"}}));
    EXPECT_FALSE(apply_ok(root, GenericPatch{ProjectPatch{}, ProjectScope{"other"}}));
    EXPECT_EQ(root, before);
}

TEST(PatchApply, ScopesBelowTheNodeReachIt) {
    Root root = root_with_project();
    ScenePatch scene;
    scene.seq = LSeq{"b"};
    auto inv = apply_ok(root, GenericPatch{scene, ClipScope{"s", "p", "no-take", "no-clip"}});
    ASSERT_TRUE(inv);
    EXPECT_EQ(root.projects.get("p")->scenes.get("s")->seq, LSeq{"b"});
    EXPECT_EQ(inv->scope, Scope(ClipScope{"s", "p", "no-take", "no-clip"}));

    TakePatch take;
    take.started_at = 5.0;
    ASSERT_TRUE(apply_ok(root, GenericPatch{take, ClipScope{"s", "p", "t", "none"}}));
    EXPECT_EQ(root.projects.get("p")->scenes.get("s")->takes.get("t")->started_at, 5.0);

    ClipPatch clip;
    clip.start_offset = 2.5;
    ASSERT_TRUE(apply_ok(root, GenericPatch{clip, ClipScope{"s", "p", "t", "c"}}));
    EXPECT_EQ(root.projects.get("p")->scenes.get("s")->takes.get("t")->clips.get("c")->start_offset,
              2.5);

    // A project patch under a media scope whose media is missing still reaches the project.
    ProjectPatch project;
    project.name = "renamed";
    ASSERT_TRUE(apply_ok(root, GenericPatch{project, MediaScope{"gone", "p"}}));
    EXPECT_EQ(root.projects.get("p")->name, "renamed");

    // A scene-timeline patch under a take scope of a missing take changes the timeline.
    SceneTimelinePatch timeline;
    SceneTimelineSegment segment;
    segment.id = "g";
    timeline.segments_minsert.insert("g", segment);
    ASSERT_TRUE(apply_ok(root, GenericPatch{timeline, TakeScope{"s", "p", "gone"}}));
    EXPECT_TRUE(root.projects.get("p")->scenes.get("s")->timeline.segments.contains("g"));

    // A patch with no field still yields an empty inverse of its kind.
    auto empty = apply_ok(root, GenericPatch{ProjectPatch{}, ProjectScope{"p"}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->kind, PatchKind(ProjectPatch{}));
}

TEST(PatchApply, ValueAndNullableFields) {
    Teleprompter t;
    t.font_size = 24.0;
    TeleprompterPatch p;
    p.font_size = 18.0;
    TeleprompterPatch inv = apply_teleprompter_patch(t, p);
    EXPECT_EQ(t.font_size, 18.0);
    EXPECT_EQ(inv.font_size, 24.0);

    Account account;
    account.email = "a@b";
    AccountPatch clear;
    clear.email.emplace();  // present and empty: clear
    AccountPatch back = apply_account_patch(account, clear);
    EXPECT_FALSE(account.email);
    ASSERT_TRUE(back.email);
    EXPECT_EQ(*back.email, std::optional<std::string>("a@b"));
    EXPECT_FALSE(back.status);
    apply_account_patch(account, back);
    EXPECT_EQ(account.email, std::optional<std::string>("a@b"));
}

TEST(PatchApply, MapOperationsAndTheirInverse) {
    Root root = initial_root();
    Project a = new_default_project();
    a.id = "a";
    root.projects.insert("a", a);

    RootPatch p;
    Project b = a;
    b.id = "b";
    Project a2 = a;
    a2.name = "new name";
    p.projects_minsert.insert("b", b);
    p.projects_minsert.insert("a", a2);
    p.projects_mremove = {"missing"};
    const Root before = root;
    RootPatch inv = apply_root_patch(root, p);
    EXPECT_EQ(inv.projects_mremove, Strings{"b"});
    ASSERT_EQ(inv.projects_minsert.size(), 1u);
    EXPECT_EQ(*inv.projects_minsert.get("a"), a);
    EXPECT_EQ(root.projects.get("a")->name, "new name");
    apply_root_patch(root, inv);
    EXPECT_EQ(root, before);

    // A whole map with insertions: the ids are looked up in the new map.
    RootPatch whole;
    whole.projects.emplace();
    whole.projects->insert("b", b);
    whole.projects_minsert.insert("b", b);
    RootPatch inv2 = apply_root_patch(root, whole);
    ASSERT_TRUE(inv2.projects);
    EXPECT_EQ(*inv2.projects, before.projects);
    EXPECT_EQ(inv2.projects_minsert.size(), 1u);
    EXPECT_TRUE(inv2.projects_mremove.empty());
}

TEST(PatchApply, IdInsertedAndRemovedByOnePatchIsRestoredByTheInverse) {
    SceneTimeline timeline;
    SceneTimelineSegment old;
    old.id = "x";
    old.order = 1;
    timeline.segments.insert("x", old);
    const SceneTimeline before = timeline;

    SceneTimelinePatch p;
    SceneTimelineSegment replacement = old;
    replacement.order = 7;
    p.segments_minsert.insert("x", replacement);
    p.segments_minsert.insert("y", replacement);
    p.segments_mremove = {"x", "y"};
    SceneTimelinePatch inv = apply_scene_timeline_patch(timeline, p);
    EXPECT_TRUE(timeline.segments.empty());
    ASSERT_TRUE(inv.segments_minsert.get("x"));
    EXPECT_EQ(inv.segments_minsert.get("x")->order, 1);  // the value held before the patch
    apply_scene_timeline_patch(timeline, inv);
    EXPECT_EQ(timeline, before);
}

ProjectSource source_with(Strings list) {
    ProjectSource s;
    s.preferred_source_affinities = std::move(list);
    return s;
}

TEST(PatchApply, ListOperationsAndTheirInverse) {
    struct Case {
        const char* name;
        Strings list;
        std::vector<std::pair<std::uint32_t, std::string>> insert;
        std::vector<std::uint32_t> remove;
        Strings append;
        Strings after;
        std::vector<std::uint32_t> inv_remove;
        std::vector<std::pair<std::uint32_t, std::string>> inv_insert;
    };
    const Case cases[] = {
        {"insert", {"a", "b"}, {{0, "x"}, {2, "y"}}, {}, {}, {"x", "a", "y", "b"}, {0, 2}, {}},
        {"append", {"a"}, {}, {}, {"x", "y"}, {"a", "x", "y"}, {1, 2}, {}},
        {"remove", {"a", "b", "c", "d"}, {}, {1, 2}, {}, {"a", "d"}, {}, {{1, "b"}, {2, "c"}}},
        {"insert at end", {"a"}, {{1, "x"}}, {}, {}, {"a", "x"}, {1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectSource node = source_with(c.list);
        ProjectSourcePatch p;
        p.preferred_source_affinities_linsert = c.insert;
        p.preferred_source_affinities_lremove = c.remove;
        p.preferred_source_affinities_lappend = c.append;
        ASSERT_TRUE(patch_fits(node, p));
        ProjectSourcePatch inv = apply_project_source_patch(node, p);
        EXPECT_EQ(node.preferred_source_affinities, c.after);
        EXPECT_EQ(inv.preferred_source_affinities_lremove, c.inv_remove);
        EXPECT_EQ(inv.preferred_source_affinities_linsert, c.inv_insert);
        EXPECT_TRUE(inv.preferred_source_affinities_lappend.empty());
        ASSERT_TRUE(patch_fits(node, inv));
        apply_project_source_patch(node, inv);
        EXPECT_EQ(node.preferred_source_affinities, c.list);
    }

    // Insertions, then the whole list: the inverse's whole list is the list after insertions.
    ProjectSource node = source_with({"a"});
    ProjectSourcePatch p;
    p.preferred_source_affinities_linsert = {{0, "x"}};
    p.preferred_source_affinities = Strings{"z"};
    ProjectSourcePatch inv = apply_project_source_patch(node, p);
    EXPECT_EQ(node.preferred_source_affinities, Strings{"z"});
    EXPECT_EQ(inv.preferred_source_affinities, (Strings{"x", "a"}));
}

TEST(PatchApply, IndexThatDoesNotFitRefusesTheWholePatch) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::string>> insert;
        std::vector<std::uint32_t> remove;
    };
    const Case cases[] = {
        {"insert past the end", {{5, "x"}}, {}},
        {"remove at the length", {}, {4}},
        // The removals run last entry first: after removing 3 the list has three elements.
        {"second removal past the shortened end", {}, {3, 3}},
        {"insert fits only after an earlier one", {{0, "x"}, {6, "y"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Root root = root_with_project();
        const Root before = root;
        ProjectSourcePatch p;
        p.name = "renamed";  // applied before the list group: must not stay applied
        p.preferred_source_affinities_linsert = c.insert;
        p.preferred_source_affinities_lremove = c.remove;
        auto r = apply_generic_patch(root, GenericPatch{p, ProjectSourceScope{"p", "ps"}});
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(root, before);
    }
    // In range at every step: applied.
    Root root = root_with_project();
    ProjectSourcePatch p;
    p.preferred_source_affinities_linsert = {{4, "x"}};
    p.preferred_source_affinities_lremove = {4};
    auto r = apply_generic_patch(root, GenericPatch{p, ProjectSourceScope{"p", "ps"}});
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->has_value());
}

TEST(PatchApply, ProjectTimelineAndBackgroundKindsChangeTheSameValue) {
    Root a = root_with_project();
    Root b = a;
    ProjectBackground bg;
    BackgroundKind::Solid solid;
    solid.color.r = 1;
    bg.main_kind = BackgroundKind::make_solid(solid);
    ASSERT_FALSE(a.projects.get("p")->timeline.background == bg);
    ProjectTimelinePatch tp;
    tp.background = bg;
    ProjectBackgroundPatch bp;
    bp.main_kind = bg.main_kind;
    auto ia = apply_ok(a, GenericPatch{tp, ProjectScope{"p"}});
    auto ib = apply_ok(b, GenericPatch{bp, PlaybackScope{"p"}});
    EXPECT_EQ(a, b);
    ASSERT_TRUE(ia && ib);
    EXPECT_TRUE(ia->kind.is_project_timeline());
    EXPECT_TRUE(ib->kind.is_project_background());
}

TEST(PatchApply, SetIdLeavesTheKey) {
    Root root = root_with_project();
    ScenePatch p;
    p.id = "other";
    ASSERT_TRUE(apply_ok(root, GenericPatch{p, SceneScope{"s", "p"}}));
    ASSERT_TRUE(root.projects.get("p")->scenes.get("s"));
    EXPECT_EQ(root.projects.get("p")->scenes.get("s")->id, "other");
}

}  // namespace
}  // namespace velmora::store
