// Timeline selection, range, tool and source bindings of the project reducer.

#include "fixture.hpp"

namespace velmora::reducer::testing {
namespace {

// Scene "s" with segments A and B in group "g" and C ungrouped.
Root selection_root(std::vector<TimelineSelection> current = {}) {
    Root root = small_root();
    Project& p = *root.projects.get("p");
    for (const char* id : {"A", "B", "C"}) {
        SceneTimelineSegment segment;
        segment.id = id;
        segment.kind = SceneTimelineSegmentKind::make_layout({});
        if (id[0] != 'C') segment.group = "g";
        p.scenes.get("s")->timeline.segments.insert(id, segment);
    }
    p.timeline_selection = std::move(current);
    return root;
}

std::string selection_command(std::string_view kind, std::string_view ids,
                              std::string_view extra = "") {
    std::string list;
    for (char id : ids) {
        if (!list.empty()) list += ",";
        list += R"({"scene_id":"s","segment_id":")" + std::string(1, id) + "\"}";
    }
    return R"({"kind":{"kind":")" + std::string(kind) + R"(","selection":[)" + list + "]" +
           std::string(extra) + R"(},"scope":{"kind":"Project","project_id":"p"}})";
}

std::string selected(const Root& root) {
    std::string out;
    for (const TimelineSelection& e : root.projects.get("p")->timeline_selection)
        out += e.segment_id;
    return out;
}

TEST(TimelineSelection, UpdateAddAndXorWidenToGroups) {
    const struct {
        const char* current;
        const char* kind;
        const char* entries;
        const char* extra;
        const char* expected;
    } rows[] = {
        {"", "project.timeline_selection.update", "A", "", "AB"},
        {"", "project.timeline_selection.update", "A", R"(,"prevent_group_selection":true)", "A"},
        {"", "project.timeline_selection.update", "C", "", "C"},
        {"AB", "project.timeline_selection.update", "", "", ""},
        {"C", "project.timeline_selection.add", "C", "", "C"},
        {"", "project.timeline_selection.add", "CC", "", "C"},
        {"C", "project.timeline_selection.add", "B", "", "CBA"},
        {"AC", "project.timeline_selection.xor", "C", "", "A"},
        {"AB", "project.timeline_selection.xor", "A", "", ""},      // the group goes with it
        {"CX", "project.timeline_selection.xor", "A", "", "CXAB"},  // X names nothing, stays
    };
    for (const auto& row : rows) {
        std::vector<TimelineSelection> current;
        for (const char* c = row.current; *c; ++c) current.push_back({"s", std::string(1, *c)});
        Root root = selection_root(current);
        const std::string json = selection_command(row.kind, row.entries, row.extra);
        // Every case writes its patch, even when the selection stays as it was.
        EXPECT_EQ(shape(*reduce_command(root, command(json), system_stamps())),
                  std::vector<std::string>{"Project@Project"});
        reduce_and_apply(root, json);
        EXPECT_EQ(selected(root), row.expected)
            << row.current << " " << row.kind << " " << row.entries;
    }
}

TEST(TimelineSelection, SelectAllRangeAndTool) {
    Root root = selection_root();
    reduce_and_apply(
        root,
        R"({"kind":{"kind":"project.timeline_selection.select_all"},"scope":{"kind":"Project","project_id":"p"}})");
    std::string all = selected(root);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, "ABC");

    reduce_and_apply(
        root,
        R"({"kind":{"kind":"project.timeline_range.update","range":{"start":{"kind":"Absolute","project_time":1},"end":{"kind":"Absolute","project_time":2},"source":null}},"scope":{"kind":"Project","project_id":"p"}})");
    EXPECT_TRUE(root.projects.get("p")->timeline_range.has_value());
    reduce_and_apply(
        root,
        R"({"kind":{"kind":"project.timeline_range.update"},"scope":{"kind":"Project","project_id":"p"}})");
    EXPECT_FALSE(root.projects.get("p")->timeline_range.has_value());
    reduce_and_apply(
        root,
        R"({"kind":{"kind":"project.timeline.tool.update","tool":{"kind":"Cut"}},"scope":{"kind":"Project","project_id":"p"}})");
    EXPECT_EQ(root.projects.get("p")->timeline_tool, TimelineTool::Cut);
}

TEST(TimelineSelection, BindingsSkipUnknownSlots) {
    Root root = small_root();
    ProjectSource second = *root.projects.get("p")->sources.get("ps");
    second.id = "ps2";
    second.binded_source = "old";
    root.projects.get("p")->sources.insert("ps2", second);
    const std::string json =
        R"({"kind":{"kind":"project.source.binding.batch_update","bindings":[{"project_source":"ps","source":"src"},{"project_source":"nope","source":"src"},{"project_source":"ps2"}]},"scope":{"kind":"Project","project_id":"p"}})";
    EXPECT_EQ(
        shape(*reduce_command(root, command(json), system_stamps())),
        (std::vector<std::string>{"ProjectSource@ProjectSource", "ProjectSource@ProjectSource"}));
    reduce_and_apply(root, json);
    EXPECT_EQ(root.projects.get("p")->sources.get("ps")->binded_source, "src");
    EXPECT_EQ(root.projects.get("p")->sources.get("ps2")->binded_source, std::nullopt);
}

}  // namespace
}  // namespace velmora::reducer::testing
