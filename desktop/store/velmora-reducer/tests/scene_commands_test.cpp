// Scene commands of the project reducer: create, move, focus, delete, split and merge.

#include "fixture.hpp"

namespace velmora::reducer::testing {
namespace {

rich_text::RichText paragraphs(std::initializer_list<const char*> texts) {
    std::string json = R"({"content":[)";
    bool first = true;
    for (const char* text : texts) {
        if (!first) json += ",";
        first = false;
        json += R"({"type":"paragraph","content":[{"type":"text","text":")" + std::string(text) +
                R"("}]})";
    }
    json += "]}";
    Result<rich_text::RichText> script = json::from_text<rich_text::RichText>(json);
    EXPECT_TRUE(script.ok()) << script.error().message();
    return script.ok() ? *script : rich_text::RichText{};
}

// Project "p" with scenes "a", "b", "c" in that key order ("a" named Intro and active).
Root scenes_root() {
    Root root = small_root();
    Project& p = *root.projects.get("p");
    p.scenes.clear();
    const char* keys[] = {"H", "O", "V"};
    const char* ids[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        Scene scene;
        scene.id = ids[i];
        scene.seq = LSeq{keys[i]};
        p.scenes.insert(ids[i], scene);
    }
    p.scenes.get("a")->name = "Intro";
    p.active_scene = "a";
    return root;
}

std::string at_scene(std::string_view kind_fields, std::string_view scene) {
    return R"({"kind":{"kind":)" + std::string(kind_fields) +
           R"(},"scope":{"kind":"Scene","project_id":"p","scene_id":")" + std::string(scene) +
           R"("}})";
}
std::string at_project(std::string_view kind_fields) {
    return R"({"kind":{"kind":)" + std::string(kind_fields) +
           R"(},"scope":{"kind":"Project","project_id":"p"}})";
}

// Scene ids in key order.
std::vector<std::string> order(const Root& root) {
    std::vector<const Scene*> scenes;
    for (const auto& [id, scene] : root.projects.get("p")->scenes) scenes.push_back(&scene);
    std::sort(scenes.begin(), scenes.end(), [](const Scene* x, const Scene* y) {
        return std::tie(x->seq.value, x->id) < std::tie(y->seq.value, y->id);
    });
    std::vector<std::string> out;
    for (const Scene* s : scenes) out.push_back(s->id);
    return out;
}

TEST(SceneCommands, CreateAndMovePlaceScenesByKey) {
    Root root = scenes_root();
    reduce_and_apply(
        root,
        at_project(
            R"("project.scene.create","scene":{"id":"d","seq":"","takes":{},"timeline":{"segments":{}}},"after":"c","prevent_focus":true)"));
    EXPECT_EQ(order(root), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(root.projects.get("p")->active_scene, "a");
    reduce_and_apply(
        root,
        at_project(
            R"("project.scene.create","scene":{"id":"e","seq":"","takes":{},"timeline":{"segments":{}}},"before":"a")"));
    EXPECT_EQ(order(root), (std::vector<std::string>{"e", "a", "b", "c", "d"}));
    EXPECT_EQ(root.projects.get("p")->active_scene, "e");

    // [c, d] after a: both land between a and b, in list order.
    reduce_and_apply(root, at_project(R"("project.scenes.move","scenes":["c","d"],"after":"a")"));
    EXPECT_EQ(order(root), (std::vector<std::string>{"e", "a", "c", "d", "b"}));

    // The first scene of an empty project ignores its neighbours.
    Root empty = scenes_root();
    empty.projects.get("p")->scenes.clear();
    reduce_and_apply(
        empty,
        at_project(
            R"("project.scene.create","scene":{"id":"f","seq":"","takes":{},"timeline":{"segments":{}}},"after":"zz")"));
    EXPECT_EQ(order(empty), std::vector<std::string>{"f"});

    const struct {
        std::string json;
        const char* error;
    } failures[] = {
        {at_project(
             R"("project.scene.create","scene":{"id":"g","seq":"","takes":{},"timeline":{"segments":{}}})"),
         "Unable to generate lseq for sequence"},
        {at_project(R"("project.scenes.move","scenes":["b","x"],"after":"a")"),
         "Scene x not found"},
        {at_project(R"("project.scenes.move","scenes":["b"],"after":"x")"),
         "Unable to generate lseq for sequence"},
    };
    for (const auto& row : failures)
        EXPECT_EQ(reduce_text(root, row.json), std::string("error: ") + row.error) << row.json;
}

TEST(SceneCommands, FocusMovesToNeighboursWithTheirCaret) {
    Root root = scenes_root();
    Project& p = *root.projects.get("p");
    p.scenes.get("a")->script = paragraphs({"Hello", "you"});
    p.scenes.get("c")->script = rich_text::RichText{};

    reduce_and_apply(root, at_scene(R"("project.move_to_end_of_previous_scene")", "b"));
    EXPECT_EQ(root.projects.get("p")->active_scene, "a");
    const auto& caret = root.projects.get("p")->scenes.get("a")->script->selection;
    ASSERT_TRUE(caret);
    EXPECT_EQ(caret->start, caret->end);
    EXPECT_EQ(caret->start, 11u);  // two paragraphs of 5 + 2 and 3 + 2, less one

    // The next scene's script has no blocks: the caret goes to 0.
    reduce_and_apply(root, at_scene(R"("project.move_to_start_of_next_scene")", "b"));
    EXPECT_EQ(root.projects.get("p")->active_scene, "c");
    EXPECT_EQ(root.projects.get("p")->scenes.get("c")->script->selection->start, 0u);
    // No script: only the focus; no neighbour: nothing at all.
    EXPECT_EQ(shape(*reduce_command(
                  root, command(at_scene(R"("project.move_to_start_of_next_scene")", "a")),
                  system_stamps())),
              std::vector<std::string>{"Project@Project"});
    EXPECT_EQ(reduce_text(root, at_scene(R"("project.move_to_start_of_next_scene")", "c")), "[]");
    EXPECT_EQ(reduce_text(root, at_project(R"("project.move_to_start_of_next_scene")")),
              "error: Expected a scene scope");

    reduce_and_apply(root, at_scene(R"("project.active_scene.update")", "b"));
    EXPECT_EQ(root.projects.get("p")->active_scene, "b");
    reduce_and_apply(root, at_project(R"("project.active_scene.update")"));
    EXPECT_EQ(root.projects.get("p")->active_scene, std::nullopt);
}

TEST(SceneCommands, DeleteHandsTheFocusOn) {
    const struct {
        const char* active;
        std::vector<const char*> deleted;
        std::optional<std::string> expected;
    } rows[] = {
        {"a", {"a"}, "b"},                     // the first scene: the next one
        {"b", {"b"}, "a"},                     // otherwise the previous one
        {"a", {"c"}, "a"},                     // not the active scene: unchanged
        {"a", {"b", "c", "a"}, std::nullopt},  // the last scene left
    };
    for (const auto& row : rows) {
        Root root = scenes_root();
        root.projects.get("p")->active_scene = row.active;
        for (const char* id : row.deleted)
            reduce_and_apply(root, at_scene(R"("project.scene.delete")", id));
        EXPECT_EQ(root.projects.get("p")->active_scene, row.expected) << row.active;
        EXPECT_EQ(root.projects.get("p")->scenes.size(), 3 - row.deleted.size());
    }
    EXPECT_EQ(reduce_text(scenes_root(), at_project(R"("project.scene.delete")")),
              "error: Expected a scene scope");
}

TEST(SceneCommands, SplitMakesTheNextSceneWithTheRestOfTheScript) {
    Root root = scenes_root();
    Project& p = *root.projects.get("p");
    p.scenes.get("a")->script = paragraphs({"One", "Two"});
    p.scenes.get("a")->takes = p.scenes.get("b")->takes;
    p.scenes.get("b")->name = "Scene 3";
    p.scenes.get("c")->name = "Scene 7";

    SeededStamps stamps(3, 1000);
    reduce_and_apply(root, at_scene(R"("project.scene.split","position":5)", "a"), stamps);
    const std::vector<std::string> ids = order(root);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], "a");
    EXPECT_EQ(ids[2], "b");
    const Scene& first = *root.projects.get("p")->scenes.get("a");
    const Scene& second = *root.projects.get("p")->scenes.get(ids[1]);
    EXPECT_EQ(root.projects.get("p")->active_scene, ids[1]);
    EXPECT_EQ(second.name, "Intro 2");
    EXPECT_EQ(first.script->content.size(), 1u);
    EXPECT_EQ(second.script->content.size(), 1u);
    EXPECT_TRUE(second.takes.empty());
    EXPECT_TRUE(second.timeline.segments.empty());

    // Numbers continue past the highest one the names carry.
    root.projects.get("p")->scenes.get("b")->script = paragraphs({"Three"});
    reduce_and_apply(root, at_scene(R"("project.scene.split","position":0)", "b"), stamps);
    const std::vector<std::string> after = order(root);
    ASSERT_EQ(after.size(), 5u);
    const Scene& moved = *root.projects.get("p")->scenes.get(after[3]);
    EXPECT_EQ(moved.name, "Scene 8");
    // At position 0 the whole script goes to the new scene.
    EXPECT_EQ(moved.script->content.size(), 1u);
    EXPECT_TRUE(root.projects.get("p")->scenes.get("b")->script->content.empty());

    const struct {
        std::string json;
        const char* result;
    } rows[] = {
        {at_scene(R"("project.scene.split","position":1)", "c"), "[]"},  // no script
        {at_scene(R"("project.scene.split","position":1)", "x"), "error: Scene not found"},
        {at_scene(R"("project.scene.split","position":-1)", "a"),
         "error: out of range integral type conversion attempted"},
        {at_scene(R"("project.scene.split","position":99)", "a"),
         "error: Failed to split rich text at position: 99"},
        {at_project(R"("project.scene.split","position":1)"), "error: Expected a scene scope"},
    };
    for (const auto& row : rows) EXPECT_EQ(reduce_text(root, row.json), row.result) << row.json;
}

TEST(SceneCommands, MergeJoinsScriptsIntoThePreviousScene) {
    Root root = scenes_root();
    Project& p = *root.projects.get("p");
    p.scenes.get("a")->script = paragraphs({"One"});
    p.scenes.get("b")->script = paragraphs({"Two", "Three"});
    p.scenes.get("b")->name = "Other";
    p.scenes.get("b")->takes = small_root().projects.get("p")->scenes.get("s")->takes;

    reduce_and_apply(root, at_scene(R"("project.scene.merge_with_previous")", "b"));
    const Project& merged = *root.projects.get("p");
    EXPECT_EQ(order(root), (std::vector<std::string>{"a", "c"}));
    const Scene& a = *merged.scenes.get("a");
    EXPECT_EQ(a.name, "Intro");
    EXPECT_TRUE(a.takes.empty());  // the merged-away scene's takes go with it
    EXPECT_EQ(a.script->content.size(), 3u);
    EXPECT_EQ(a.script->selection->start, 6u);  // "One" and its two ends, then inside "Two"
    EXPECT_EQ(merged.active_scene, "a");

    // Neither has a script: the merged scene has none.
    reduce_and_apply(root, at_scene(R"("project.scene.merge_with_previous")", "c"));
    EXPECT_TRUE(root.projects.get("p")->scenes.get("a")->script.has_value());
    Root bare = scenes_root();
    reduce_and_apply(bare, at_scene(R"("project.scene.merge_with_previous")", "b"));
    EXPECT_FALSE(bare.projects.get("p")->scenes.get("a")->script.has_value());

    EXPECT_EQ(reduce_text(bare, at_scene(R"("project.scene.merge_with_previous")", "a")),
              "error: No previous scene to merge with");
    EXPECT_EQ(reduce_text(bare, at_scene(R"("project.scene.merge_with_previous")", "x")),
              "error: No previous scene to merge with");
}

}  // namespace
}  // namespace velmora::reducer::testing
