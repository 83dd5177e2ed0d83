#include <gtest/gtest.h>

#include "fixture.hpp"
#include "velmora/store/timeline_edits.hpp"

namespace velmora::store {
namespace {

using namespace test;
using Selection = std::vector<TimelineSelection>;

// Scene "a": screen clip "scr" 0–4 s and its sound "mic" (group g), camera clip "cam" 4–8 s,
// layouts "L1" 1–2 s and "L2" 4–6 s (touching "scr"), zoom "Z" 3–5 s. Scene "b": "scr2" in
// group g, "solo" without a group.
Project selection_project() {
    Project p = empty_project();
    auto& a = add_scene(p, "a", "a");
    add_segment(a, "scr", 0.0, 4.0, video_kind(VideoContentKind::Screen)).group = "g";
    add_segment(a, "mic", 0.0, 4.0, audio_kind(AudioContentKind::Microphone)).group = "g";
    add_segment(a, "cam", 4.0, 4.0, video_kind(VideoContentKind::Camera));
    add_segment(a, "L1", 1.0, 1.0, layout_kind(fullscreen(VideoContentKind::Camera)));
    add_segment(a, "L2", 4.0, 2.0, layout_kind(std::nullopt));
    add_segment(a, "Z", 3.0, 2.0, zoom_kind());
    auto& b = add_scene(p, "b", "b");
    add_segment(b, "scr2", 0.0, 1.0, video_kind(VideoContentKind::Screen)).group = "g";
    add_segment(b, "solo", 0.0, 1.0, audio_kind(std::nullopt));
    return p;
}

TEST(Selection, ExpandToGroups) {
    const Project p = selection_project();
    const struct {
        Selection in, out;
    } cases[] = {
        {{{"a", "mic"}}, {{"a", "mic"}, {"a", "scr"}, {"b", "scr2"}}},
        {{{"b", "scr2"}, {"x", "nothing"}},
         {{"b", "scr2"}, {"x", "nothing"}, {"a", "scr"}, {"a", "mic"}}},
        {{{"b", "solo"}}, {{"b", "solo"}}},
        {{{"b", "mic"}}, {{"b", "mic"}}},  // wrong scene: not selected
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_selection_to_groups(p, c.in), c.out);
}

TEST(Selection, ExpandToOverlaps) {
    const Project p = selection_project();
    const auto t = std::move(resolve_project_timeline(p)).value();
    const struct {
        const char* name;
        Selection in, out;
    } cases[] = {
        {"screen clip pulls layouts and zooms",
         {{"a", "scr"}},
         {{"a", "scr"}, {"a", "L1"}, {"a", "Z"}}},
        {"camera clip pulls layouts only", {{"?", "cam"}}, {{"?", "cam"}, {"a", "L2"}}},
        {"audio alone pulls nothing", {{"a", "mic"}}, {{"a", "mic"}}},
        {"already selected is not added",
         {{"a", "scr"}, {"a", "Z"}},
         {{"a", "scr"}, {"a", "Z"}, {"a", "L1"}}},
        // With a screen clip selected, the sound's span pulls the zoom too.
        {"audio spans count once enabled",
         {{"b", "scr2"}, {"a", "mic"}},
         {{"b", "scr2"}, {"a", "mic"}, {"a", "L1"}, {"a", "Z"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_selection_to_overlaps(t, c.in), c.out) << c.name;
}

TEST(Selection, PartiallySelectedGroup) {
    const Project p = selection_project();
    const Scene& a = *p.scenes.get("a");
    EXPECT_FALSE(has_partially_selected_group(a, {}));
    EXPECT_TRUE(has_partially_selected_group(a, {{"a", "scr"}}));
    EXPECT_FALSE(has_partially_selected_group(a, {{"a", "scr"}, {"a", "mic"}}));
    EXPECT_FALSE(has_partially_selected_group(a, {{"a", "cam"}}));
    EXPECT_FALSE(has_partially_selected_group(a, {{"b", "scr"}}));  // another scene's entry
}

TEST(Selection, UpdateLayoutsAndZooms) {
    Project p = selection_project();
    ScreenZoom set;
    set.zoom_factor = 2.0;
    set.focus_point = ScreenZoomFocusPoint::Cursor{};
    add_segment(*p.scenes.get("a"), "Z2", 6.0, 1.0, zoom_kind(set));
    const Selection all = {{"a", "L1"}, {"a", "L2"}, {"a", "Z"}, {"a", "Z2"}, {"a", "scr"}};
    auto inserted = [](const std::vector<GenericPatch>& patches, const char* id) {
        EXPECT_EQ(patches.size(), 1u);
        return patches.at(0).kind.as_scene_timeline().segments_minsert.get(id)->kind;
    };

    const LayoutKind corner_kind = corner();
    std::vector<GenericPatch> patches;
    update_layouts_for_selection(p, "p", all, LayoutUpdate{corner_kind, true}, patches);
    EXPECT_EQ(inserted(patches, "L1"), layout_kind(std::nullopt));  // reset wins
    EXPECT_EQ(patches[0].kind.as_scene_timeline().segments_minsert.size(), 2u);
    patches.clear();
    update_layouts_for_selection(p, "p", {{"a", "L1"}}, LayoutUpdate{std::nullopt, std::nullopt},
                                 patches);
    EXPECT_EQ(inserted(patches, "L1"), layout_kind(fullscreen(VideoContentKind::Camera)));
    patches.clear();
    update_layouts_for_selection(p, "p", {{"a", "L2"}}, LayoutUpdate{corner_kind, false}, patches);
    EXPECT_EQ(inserted(patches, "L2"), layout_kind(corner_kind));

    const ScreenZoomFocusPoint at = ScreenZoomFocusPoint::Position{0.5, 0.25};
    const struct {
        ScreenZoomUpdate update;
        ScreenZoom bare, configured;  // results for "Z" (no settings) and "Z2"
    } cases[] = {
        {{3.0, std::nullopt, at, std::nullopt}, {3.0, at}, {3.0, at}},
        {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {}, set},
        {{3.0, true, at, true}, {}, {}},
        {{std::nullopt, false, at, false}, {std::nullopt, at}, {2.0, at}},
    };
    for (const auto& c : cases) {
        patches.clear();
        update_screen_zooms_for_selection(p, "p", all, c.update, patches);
        EXPECT_EQ(inserted(patches, "Z"), zoom_kind(c.bare));
        EXPECT_EQ(inserted(patches, "Z2"), zoom_kind(c.configured));
    }
    patches.clear();
    update_screen_zooms_for_selection(p, "p", {{"a", "scr"}}, cases[0].update, patches);
    EXPECT_TRUE(patches.empty());
}

}  // namespace
}  // namespace velmora::store
