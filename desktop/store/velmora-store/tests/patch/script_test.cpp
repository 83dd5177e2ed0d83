// A scene's script and the time of its last change: replaced as whole documents through scene
// patches, each field on its own, with inverses that restore exactly what was there.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tree.hpp"

namespace velmora::store {
namespace {

using rich_text::BlockNode;
using rich_text::BulletListNode;
using rich_text::InlineNode;
using rich_text::ListItemNode;
using rich_text::ParagraphNode;
using rich_text::RichText;
using rich_text::TextNode;

ParagraphNode paragraph(std::string text) {
    TextNode t;
    t.text = std::move(text);
    ParagraphNode p;
    p.content.push_back(InlineNode(t));
    return p;
}

// A bullet list whose items hold paragraphs, with a selection: every depth must be copied.
RichText nested_document(std::string word) {
    ListItemNode item;
    item.content.push_back(BlockNode(paragraph(word)));
    BulletListNode list;
    list.content.push_back(item);
    RichText doc;
    doc.selection = rich_text::Selection{1, 3};
    doc.content.push_back(BlockNode(paragraph("intro")));
    doc.content.push_back(BlockNode(list));
    return doc;
}

Root root_with_scene(std::optional<RichText> script, std::optional<double> time) {
    Root root = root_with_project();
    scene_of(root).script = std::move(script);
    scene_of(root).last_script_update = time;
    return root;
}

GenericPatch scene_patch(ScenePatch p) {
    return GenericPatch{std::move(p), SceneScope{"s", "p"}};
}

GenericPatch apply_found(Root& root, const GenericPatch& patch) {
    auto inverse = apply_ok(root, patch);
    EXPECT_TRUE(inverse.has_value());
    return inverse ? *inverse : GenericPatch{};
}

struct Case {
    const char* name;
    std::optional<RichText> before;
    std::optional<double> time_before;
    std::optional<std::optional<RichText>> set_script;
    std::optional<std::optional<double>> set_time;
};

TEST(ScriptPatch, FieldsAreReplacedOnTheirOwnAndTheInverseRestoresThem) {
    const Case cases[] = {
        {"remove a script", nested_document("old"), 10.5, std::optional<RichText>(), {}},
        {"set a script where there was none", {}, {}, nested_document("new"), {}},
        {"replace a script, time untouched",
         nested_document("old"),
         10.5,
         nested_document("new"),
         {}},
        {"only the time", nested_document("old"), {}, {}, std::optional<double>(20.25)},
        {"both, the old time none",
         nested_document("old"),
         {},
         nested_document("new"),
         std::optional<double>(20.25)},
        {"clear the time", {}, 10.5, {}, std::optional<double>()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Root root = root_with_scene(c.before, c.time_before);
        const Root original = root;
        ScenePatch p;
        p.script = c.set_script;
        p.last_script_update = c.set_time;
        const GenericPatch inverse = apply_found(root, scene_patch(p));

        const Scene& scene = scene_of(root);
        EXPECT_EQ(scene.script, c.set_script ? *c.set_script : c.before);
        EXPECT_EQ(scene.last_script_update, c.set_time ? *c.set_time : c.time_before);

        // The inverse carries exactly the fields the patch carried, with the old values (none
        // included), and nothing else.
        const ScenePatch& inv = inverse.kind.as_scene();
        EXPECT_EQ(inv.script.has_value(), c.set_script.has_value());
        if (c.set_script) EXPECT_EQ(*inv.script, c.before);
        EXPECT_EQ(inv.last_script_update.has_value(), c.set_time.has_value());
        if (c.set_time) EXPECT_EQ(*inv.last_script_update, c.time_before);
        EXPECT_FALSE(inv.name.has_value());
        EXPECT_TRUE(inv.takes_minsert.empty());

        apply_found(root, inverse);
        EXPECT_EQ(root, original);
    }
}

TEST(ScriptPatch, TheInverseOwnsItsDocument) {
    Root root = root_with_scene(nested_document("old"), 1.0);
    ScenePatch p;
    p.script = std::optional<RichText>(nested_document("new"));
    const GenericPatch first = apply_found(root, scene_patch(p));
    // Applied again, the inverse holds a document equal to the patch's own.
    const GenericPatch second = apply_found(root, scene_patch(p));
    EXPECT_EQ(second.kind.as_scene().script, p.script);

    // Changing the scene's document deep inside leaves the inverses as they were.
    auto& list = scene_of(root).script->content[1].as_bullet_list();
    list.content[0].content[0] = BlockNode(paragraph("edited"));
    EXPECT_EQ(*first.kind.as_scene().script, nested_document("old"));
    EXPECT_EQ(*second.kind.as_scene().script, nested_document("new"));
    EXPECT_EQ(*p.script, nested_document("new"));
}

}  // namespace
}  // namespace velmora::store
