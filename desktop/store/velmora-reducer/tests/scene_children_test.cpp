// The scene and take reducers and the project's children (background, playback, media,
// project sources).

#include "fixture.hpp"

namespace velmora::reducer::testing {
namespace {

constexpr const char* kScene = R"({"kind":"Scene","project_id":"p","scene_id":"s"})";
constexpr const char* kTake = R"({"kind":"Take","project_id":"p","scene_id":"s","take_id":"t"})";
constexpr const char* kMedia = R"({"kind":"Media","media_id":"m","project_id":"p"})";
constexpr const char* kSource =
    R"({"kind":"ProjectSource","project_id":"p","project_source_id":"ps"})";

std::string at_scope(std::string_view kind_fields, std::string_view scope) {
    return R"({"kind":{"kind":)" + std::string(kind_fields) + R"(},"scope":)" + std::string(scope) +
           "}";
}

std::string node_patch(std::string_view node, std::string_view fields, std::string_view scope) {
    return std::string(R"([{"kind":{"__patch_kind":")") + std::string(node) + "\"," +
           std::string(fields) + R"(},"scope":)" + std::string(scope) + "}]";
}

TEST(SceneReducer, NameScriptAndItsClock) {
    Root root = small_root();
    EXPECT_EQ(reduce_text(root, at_scope(R"("project.scene.name.update","name":null)", kScene)),
              node_patch("Scene", R"("name":null)", kScene));
    const std::string script = at_scope(
        R"("project.scene.script.update","script":{"content":[{"type":"paragraph","content":[{"type":"text","text":"Hi"}]}]})",
        kScene);
    SeededStamps stamps(1, 1700000000.25);
    reduce_and_apply(root, script);  // the fixture's clock, 1000.5
    EXPECT_EQ(root.projects.get("p")->scenes.get("s")->last_script_update, 1000.5);
    Patches later = *reduce_command(root, command(script), stamps);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].kind.as_scene().last_script_update, std::optional<double>(1700000000.25));
    EXPECT_TRUE(later[0].kind.as_scene().script.has_value());
}

TEST(SceneReducer, TakesAreAddedAndRemovedByScope) {
    const Root root = small_root();
    const Project& project = *root.projects.get("p");
    const Scene& scene = *project.scenes.get("s");
    Take take = *scene.takes.get("t");
    take.name = "again";

    SeededStamps stamps(1, 0);
    auto reduce_scene = [&](CommandKind kind, Scope scope, Patches& out) {
        GenericCommand c{std::move(kind), std::move(scope), {}, {}, {}};
        return reduce_scene_command(scene, "p", "s", Reduction{root, c, out, stamps});
    };
    // An id already there is replaced.
    Patches created;
    ASSERT_TRUE(reduce_scene(CommandKind::make_take_create({take, {}}),
                             Scope::make_scene({"s", "p"}), created)
                    .ok());
    ASSERT_EQ(shape(created), std::vector<std::string>{"Scene@Scene"});
    EXPECT_EQ(created[0].kind.as_scene().takes_minsert.get("t")->name, "again");

    Patches deleted;
    ASSERT_TRUE(reduce_scene(CommandKind::make_take_delete({}),
                             Scope::make_clip({"s", "p", "t", "c"}), deleted)
                    .ok());
    EXPECT_EQ(deleted[0].kind.as_scene().takes_mremove, std::vector<std::string>{"t"});
    Patches missing;
    ASSERT_TRUE(
        reduce_scene(CommandKind::make_take_delete({}), Scope::make_take({"s", "p", "x"}), missing)
            .ok());
    EXPECT_TRUE(missing.empty());

    for (Scope scope : {Scope::make_scene({"s", "p"}), Scope::make_scene_timeline({"s", "p"}),
                        Scope::make_scene_timeline_segment({"s", "p", "g"})}) {
        Patches none;
        Status status = reduce_scene(CommandKind::make_take_delete({}), scope, none);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message(), "No take id in scope");
    }
}

TEST(ChildReducers, TakeMediaPlaybackBackgroundAndSourceRows) {
    struct Row {
        std::string command;
        const char* scope;
        std::string patches;
    };
    const std::vector<Row> rows = {
        {R"("take.name.update","name":null)", kTake, node_patch("Take", R"("name":null)", kTake)},
        {R"("take.ended_at.update","ended_at":9.5)", kTake,
         node_patch("Take", R"("ended_at":9.5)", kTake)},
        {R"("media.transcription_status.update","status":null)", kMedia,
         node_patch("Media", R"("transcription_status":null)", kMedia)},
        {R"("media.status.update","status":{"kind":"Importing","progress":0.5})", kMedia,
         node_patch("Media", R"("status":{"kind":"Importing","progress":0.5})", kMedia)},
        {R"("media.duration.update","duration":null)", kMedia,
         node_patch("Media", R"("duration":null)", kMedia)},
        {R"("media.location.update","location":"/m.mp4","cursor_tracking_location":null)", kMedia,
         node_patch("Media", R"("cursor_tracking_location":null,"location":"/m.mp4")", kMedia)},
        {R"("media.tracks.update","tracks":[{"kind":"Video"}])", kMedia,
         node_patch("Media", R"("tracks":[{"kind":"Video"}])", kMedia)},
        // Without video metadata the project's metadata is cleared.
        {R"("playback.update","time":1.0,"duration":2.0,"status":{"kind":"End"},"video_metadata":null)",
         R"({"kind":"Project","project_id":"p"})",
         node_patch("Playback",
                    R"("duration":2.0,"status":{"kind":"End"},"time":1.0,"video_metadata":null)",
                    R"({"kind":"Playback","project_id":"p"})")},
        {R"("project.timeline.background.main_kind.update","main_kind":{"kind":"Solid","color":{"r":1,"g":2,"b":3}})",
         R"({"kind":"Scene","project_id":"p","scene_id":"s"})",
         node_patch("ProjectBackground",
                    R"("main_kind":{"color":{"b":3,"g":2,"r":1},"kind":"Solid"})",
                    R"({"kind":"ProjectBackground","project_id":"p"})")},
        {R"("project.source.enabled.update","enabled":true)", kSource,
         node_patch("ProjectSource", R"("enabled":true)", kSource)},
        {R"("project.source.preferred_source_configuration.update","configuration":null)", kSource,
         node_patch("ProjectSource", R"("preferred_source_configuration":null)", kSource)},
        // A detected microphone: its id, then its name.
        {R"("project.source.binding.update","source":"src","configuration":null)", kSource,
         node_patch(
             "ProjectSource",
             R"("binded_source":"src","preferred_source_affinities":["src","Built-in"],"preferred_source_configuration":null)",
             kSource)},
        // Not detected: bound all the same, affinities cleared.
        {R"("project.source.binding.update","source":"gone","configuration":{"kind":"Screen","region":null})",
         kSource,
         node_patch(
             "ProjectSource",
             R"("binded_source":"gone","preferred_source_affinities":[],"preferred_source_configuration":{"kind":"Screen","region":null})",
             kSource)},
    };
    const Root root = small_root();
    for (const Row& row : rows) {
        EXPECT_EQ(reduce_text(root, at_scope(row.command, row.scope)), row.patches) << row.command;
    }
}

}  // namespace
}  // namespace velmora::reducer::testing
