// The wire form of patches and scopes (absent left out, a clear as null, empty operations left
// out, list insertions as [index, value]), the scope helpers, and the emptiness and
// project-content tables.

#include <gtest/gtest.h>

#include <string>

#include "velmora/model/json.hpp"
#include "velmora/store/patch.hpp"

namespace velmora::store {
namespace {

template <typename T>
std::string to_json(const T& v) {
    std::string out;
    json::Writer w(out, json::Writer::Style::Compact);
    write(w, v);
    return out;
}

template <typename T>
T from_json(std::string_view text) {
    auto r = model::read_json<T>(text, model::ReadPath::Text);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().full_text());
    return r.ok() ? *r : T{};
}

TEST(PatchForms, NullClearsAbsentLeavesOnEveryReadPath) {
    for (auto path : {model::ReadPath::Text, model::ReadPath::Value, model::ReadPath::Buffered}) {
        SCOPED_TRACE(int(path));
        auto r = model::read_json<PatchKind>(R"({"__patch_kind":"Account","email":null})", path);
        ASSERT_TRUE(r.ok());
        const AccountPatch& p = r->as_account();
        ASSERT_TRUE(p.email.has_value());        // present ...
        EXPECT_FALSE(p.email->has_value());      // ... and empty: clear the node field
        EXPECT_FALSE(p.account_id.has_value());  // absent: unchanged
        EXPECT_FALSE(p.status.has_value());
        EXPECT_TRUE(has_changes(*r));
    }
    AccountPatch clear;
    clear.email.emplace();
    EXPECT_EQ(to_json(PatchKind(clear)), R"({"__patch_kind":"Account","email":null})");
    AccountPatch set;
    set.email = std::optional<std::string>("a@b");
    EXPECT_EQ(to_json(PatchKind(set)), R"({"__patch_kind":"Account","email":"a@b"})");
}

TEST(PatchForms, EmptyOperationsAreLeftOutAndReadAsEmpty) {
    ProjectPatch p;
    EXPECT_FALSE(has_changes(PatchKind(p)));
    EXPECT_EQ(to_json(PatchKind(p)), R"({"__patch_kind":"Project"})");
    auto back = from_json<PatchKind>(R"({"__patch_kind":"Project"})");
    EXPECT_EQ(back, PatchKind(p));
    // Written empty operations read as empty too.
    auto explicit_empty = from_json<PatchKind>(
        R"({"__patch_kind":"Project","scenes_minsert":{},"scenes_mremove":[]})");
    EXPECT_EQ(explicit_empty, PatchKind(p));
    EXPECT_FALSE(has_changes(explicit_empty));
}

TEST(PatchForms, ListInsertionsAreIndexValuePairs) {
    ProjectSourcePatch p;
    p.preferred_source_affinities_linsert = {{0, "x"}, {2, "y"}};
    p.preferred_source_affinities_lremove = {1};
    const std::string text = to_json(PatchKind(p));
    EXPECT_EQ(text,
              R"({"__patch_kind":"ProjectSource","preferred_source_affinities_linsert":[[0,"x"],)"
              R"([2,"y"]],"preferred_source_affinities_lremove":[1]})");
    EXPECT_EQ(from_json<PatchKind>(text), PatchKind(p));
}

TEST(PatchForms, ValueFieldsAreLeftOutWhenAbsentAndTheEnvelopeKeepsItsOrder) {
    SettingsPatch s;
    s.loaded = false;
    GenericPatch g{s, SceneScope{"s1", "p1"}};
    EXPECT_EQ(to_json(g), R"({"kind":{"__patch_kind":"Settings","loaded":false},)"
                          R"("scope":{"kind":"Scene","scene_id":"s1","project_id":"p1"}})");
    EXPECT_EQ(from_json<GenericPatch>(to_json(g)), g);
}

TEST(PatchForms, RecordsShareTheirPatchAndReadBothForms) {
    AccountPatch a;
    a.email = std::optional<std::string>("a@b");
    GenericPatchRecord record{43, GenericPatch{a, AccountScope{}}};
    const GenericPatchRecord copy = record;
    EXPECT_EQ(copy.patch.handle(), record.patch.handle());  // one patch, two records

    const std::string text = to_json(record);
    EXPECT_EQ(text, R"({"sequence":43,"patch":{"kind":{"__patch_kind":"Account","email":"a@b"},)"
                    R"("scope":{"kind":"Account"}}})");
    EXPECT_EQ(debug_text(record),
              R"(GenericPatchRecord { sequence: 43, patch: GenericPatch { kind: Account()"
              R"(AccountPatch { status: None, account_id: None, email: Some(Some("a@b")), )"
              R"(picture_url: None }), )"
              R"(scope: Account(AccountScope) } })");
    for (auto path : {model::ReadPath::Text, model::ReadPath::Value, model::ReadPath::Buffered}) {
        SCOPED_TRACE(int(path));
        for (std::string_view form :
             {std::string_view(text),
              std::string_view(R"([43,{"kind":{"__patch_kind":"Account","email":"a@b"},)"
                               R"("scope":{"kind":"Account"}}])")}) {
            auto back = model::read_json<GenericPatchRecord>(form, path);
            ASSERT_TRUE(back.ok()) << back.error().full_text();
            EXPECT_EQ(*back, record);
        }
    }
    // The pushes build a document with sorted keys.
    std::string sorted;
    json::Writer w(sorted, json::Writer::Style::Compact);
    write_sorted(w, record);
    EXPECT_EQ(sorted, R"({"patch":{"kind":{"__patch_kind":"Account","email":"a@b"},)"
                      R"("scope":{"kind":"Account"}},"sequence":43})");
    for (auto [form, message] : {
             std::pair{"[43]",
                       "invalid length 1, expected struct GenericPatchRecord with 2 elements"},
             std::pair{R"([43,[{"__patch_kind":"Root"}]])",
                       "invalid length 1, expected struct GenericPatch with 2 elements"},
         }) {
        auto r = model::read_json<GenericPatchRecord>(form, model::ReadPath::Value);
        ASSERT_FALSE(r.ok()) << form;
        EXPECT_NE(r.error().full_text().find(message), std::string::npos) << r.error().full_text();
    }
    auto wide = model::read_json<GenericPatchRecord>(
        R"({"sequence":4294967296,"patch":{"kind":{"__patch_kind":"Root"},"scope":{"kind":"Root"}}})",
        model::ReadPath::Text);
    EXPECT_FALSE(wide.ok());
}

TEST(ScopeForms, FieldOrderAndUnitScopes) {
    EXPECT_EQ(to_json(Scope(TakeScope{"s", "p", "t"})),
              R"({"kind":"Take","scene_id":"s","project_id":"p","take_id":"t"})");
    EXPECT_EQ(to_json(Scope(MediaScope{"m", "p"})),
              R"({"kind":"Media","media_id":"m","project_id":"p"})");
    EXPECT_EQ(to_json(Scope(ProjectSourceScope{"p", "ps"})),
              R"({"kind":"ProjectSource","project_id":"p","project_source_id":"ps"})");
    EXPECT_EQ(to_json(Scope(AppScope{})), R"({"kind":"App"})");
    EXPECT_EQ(debug_text(Scope(AppScope{})), "App(AppScope)");
    EXPECT_EQ(from_json<Scope>(R"({"kind":"App"})"), Scope(AppScope{}));
}

TEST(ScopeHelpers, ProjectAndSceneIds) {
    using O = std::optional<std::string_view>;
    EXPECT_EQ(scope_project_id(ClipScope{"s", "p", "t", "c"}), O("p"));
    EXPECT_EQ(scope_project_id(MediaScope{"m", "p"}), O("p"));
    EXPECT_EQ(scope_project_id(ProjectSourceScope{"p", "ps"}), O("p"));
    EXPECT_EQ(scope_project_id(RenderTargetScope{"p"}), O("p"));
    EXPECT_EQ(scope_project_id(RootScope{}), O());
    EXPECT_EQ(scope_project_id(AppScope{}), O());
    EXPECT_EQ(scope_project_id(NotificationScope{"n"}), O());
    EXPECT_EQ(scope_project_id(SourceScope{"s"}), O());
    EXPECT_EQ(scope_project_id(ProjectLoadingSessionScope{"l"}), O());
    EXPECT_EQ(scope_scene_id(MediaScope{"m", "p"}), O());
    EXPECT_EQ(scope_scene_id(SceneTimelineSegmentScope{"s", "p", "g"}), O("s"));

    const SceneScope scene = scene_scope("P", "S");
    EXPECT_EQ(scene.scene_id, "S");
    EXPECT_EQ(scene.project_id, "P");
    EXPECT_EQ(to_json(Scope(scene)), R"({"kind":"Scene","scene_id":"S","project_id":"P"})");
    const SceneTimelineScope tl = scene_timeline_scope(scene);
    EXPECT_EQ(tl.scene_id, "S");
    EXPECT_EQ(tl.project_id, "P");
    const ClipScope clip = clip_scope(TakeScope{"S", "P", "T"}, "C");
    EXPECT_EQ(clip, (ClipScope{"S", "P", "T", "C"}));
}

TEST(PatchTables, HasChanges) {
    struct Case {
        const char* name;
        PatchKind patch;
        bool expected;
    };
    ProjectPatch empty_ops;
    ProjectPatch remove_one;
    remove_one.medias_mremove = {"m"};
    ProjectPatch whole_empty_list;
    whole_empty_list.timeline_selection = std::vector<TimelineSelection>{};
    AccountPatch clear;
    clear.email.emplace();
    MediaPatch append;
    append.tracks_lappend = {MediaTrack::Video};
    const Case cases[] = {
        {"empty", PatchKind(empty_ops), false},
        {"removal", PatchKind(remove_one), true},
        {"whole list set to empty", PatchKind(whole_empty_list), true},
        {"nullable cleared", PatchKind(clear), true},
        {"append", PatchKind(append), true},
        {"unit root", PatchKind(RootPatch{}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(has_changes(c.patch), c.expected) << c.name;
    }
}

TEST(PatchTables, ChangesProjectContent) {
    struct Case {
        const char* name;
        PatchKind patch;
        bool expected;
    };
    ScenePatch script_time;
    script_time.last_script_update = std::optional<double>(1.0);
    ScenePatch scene_name;
    scene_name.name = std::optional<std::string>();
    MediaPatch locations;
    locations.location = std::optional<std::string>("a");
    locations.cursor_tracking_location = std::optional<std::string>("b");
    MediaPatch media_status;
    media_status.status = MediaStatus::make_ready({});
    ProjectSourcePatch bound;
    bound.binded_source = std::optional<std::string>("cam");
    ProjectSourcePatch enabled;
    enabled.enabled = true;
    ProjectPatch view;
    view.playback = Playback{};
    view.active_scene = std::optional<std::string>("s");
    view.timeline_selection_lappend.emplace_back();
    view.take_preview_dialog.emplace();
    view.closing = true;
    ProjectPatch removal;
    removal.medias_mremove = {"m"};
    ProjectPatch render;
    render.render_target = RenderTarget{};
    PlaybackPatch playback;
    playback.time = 1.0;
    RenderTargetPatch target;
    target.width = 10;
    SourcePatch source;
    source.name = "x";
    TakePatch take;
    take.name = std::optional<std::string>("t");
    ProjectBackgroundPatch bg;
    bg.main_kind = BackgroundKind{};
    SettingsPatch settings;
    settings.loaded = true;
    const Case cases[] = {
        {"scene script time only", PatchKind(script_time), false},
        {"scene name cleared", PatchKind(scene_name), true},
        {"media locations only", PatchKind(locations), false},
        {"media status", PatchKind(media_status), true},
        {"project source binding only", PatchKind(bound), false},
        {"project source enabled", PatchKind(enabled), true},
        {"project view fields", PatchKind(view), false},
        {"project media removal", PatchKind(removal), true},
        {"project render target", PatchKind(render), true},
        {"project empty", PatchKind(ProjectPatch{}), false},
        {"playback", PatchKind(playback), false},
        {"render target", PatchKind(target), false},
        {"source", PatchKind(source), false},
        {"take", PatchKind(take), true},
        {"take empty", PatchKind(TakePatch{}), false},
        {"background", PatchKind(bg), true},
        {"settings", PatchKind(settings), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(changes_project_content(c.patch), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace velmora::store
