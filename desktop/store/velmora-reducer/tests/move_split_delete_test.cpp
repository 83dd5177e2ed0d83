// Moving, splitting and deleting timeline segments.

#include "timeline_fixture.hpp"

namespace velmora::reducer::testing {
namespace {

// A: v1 [0, 2), v2 [2, 4), v3 [3, 6); B: w [0, 5). B starts at 6.
Root move_root() {
    return timeline_root({{"A", "v1", 0, 2, 'v'},
                          {"A", "v2", 2, 2, 'v'},
                          {"A", "v3", 3, 3, 'v'},
                          {"B", "w", 0, 5, 'v'}});
}

TEST(TimelineMove, AcrossScenesTheAnchorLandsAtThePosition) {
    Root root = move_root();
    const std::string json = in_project(R"("project.timeline.move","selection":)" +
                                        entries({{"A", "v2"}, {"A", "v3"}, {"B", "w"}}) +
                                        R"(,"earliest_position":)" + absolute(7.5));
    // The removals come first; B's own entry stays where it is.
    EXPECT_EQ(
        shape(*reduce_command(root, command(json), system_stamps())),
        (std::vector<std::string>{"SceneTimeline@SceneTimeline", "SceneTimeline@SceneTimeline"}));
    reduce_and_apply(root, json);
    EXPECT_EQ(spans(root, "A"), std::vector<std::string>{"0+2"});
    EXPECT_EQ(segment(root, "B", "v2")->start, 1.5);
    EXPECT_EQ(segment(root, "B", "v3")->start, 2.5);
    EXPECT_EQ(segment(root, "B", "w")->start, 0);

    // Within one scene every moved segment shifts by the same amount: one patch.
    Root same = move_root();
    const std::string within =
        in_project(R"("project.timeline.move","selection":)" + entries({{"A", "v3"}, {"A", "v2"}}) +
                   R"(,"earliest_position":)" + absolute(1.5));
    EXPECT_EQ(shape(*reduce_command(same, command(within), system_stamps())).size(), 1u);
    reduce_and_apply(same, within);
    EXPECT_EQ(segment(same, "A", "v2")->start, 1.5);
    EXPECT_EQ(segment(same, "A", "v3")->start, 2.5);
}

TEST(TimelineMove, Errors) {
    const Root root = move_root();
    const struct {
        std::string selection;
        std::string position;
        const char* error;
    } rows[] = {
        {"[]", absolute(0), "No selection provided for move operation"},
        {entries({{"X", "v1"}}), absolute(0), "Scene not found: X"},
        {entries({{"A", "none"}}), absolute(0), "No segments found in scene: A"},
        // The total duration lies in no scene: scene ends are exclusive.
        {entries({{"A", "v1"}}), absolute(11),
         "No scene found in position: Absolute { project_time: 11.0 }"},
        {entries({{"A", "v1"}}), R"({"kind":"Relative","scene_id":"X","scene_time":0})",
         "Scene not found \"X\""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(
            reduce_text(root, in_project(R"("project.timeline.move","selection":)" + row.selection +
                                         R"(,"earliest_position":)" + row.position)),
            std::string("error: ") + row.error)
            << row.selection << " " << row.position;
}

TEST(TimelineSplit, CutsTheSegmentsUnderThePosition) {
    Root root =
        timeline_root({{"A", "v", 0, 4, 'v'}, {"A", "l", 0, 4, 'l'}, {"B", "w", 0, 2, 'v'}});
    // With no selection anywhere every segment under the position is cut, layouts too.
    reduce_and_apply(root, in_project(R"("project.timeline.split","position":)" + absolute(1)));
    EXPECT_EQ(spans(root, "A"), (std::vector<std::string>{"0+1", "0+1", "1+3", "1+3"}));
    EXPECT_EQ(segment(root, "A", "v")->duration, 1);
    for (const auto& [id, s] : root.projects.get("p")->scenes.get("A")->timeline.segments)
        if (s.start == 1 && s.kind.is_video_clip()) {
            EXPECT_EQ(s.kind.as_video_clip().clip_start, 1);
        }

    // A selection limits the cut; scene boundaries and offset 0 cut nothing.
    Root limited =
        timeline_root({{"A", "v", 0, 4, 'v'}, {"A", "l", 0, 4, 'l'}, {"B", "w", 0, 2, 'v'}});
    reduce_and_apply(limited, in_project(R"("project.timeline.split","selection":)" +
                                         entries({{"A", "l"}}) + R"(,"position":)" + absolute(2)));
    EXPECT_EQ(spans(limited, "A"), (std::vector<std::string>{"0+2", "0+4", "2+2"}));
    for (const std::string& position :
         {absolute(4), absolute(0),
          std::string(R"({"kind":"Relative","scene_id":"B","scene_time":0})")})
        EXPECT_EQ(
            reduce_text(root, in_project(R"("project.timeline.split","position":)" + position)),
            "[]")
            << position;
}

TEST(TimelineDelete, CollapsesOnlyWholeGroupsWithClips) {
    const struct {
        std::initializer_list<std::pair<const char*, const char*>> selection;
        const char* prefers;
        std::vector<std::string> left;
    } rows[] = {
        // Layouts alone never close their gap.
        {{{"A", "l"}}, "true", {"0+2", "0+2", "2+2"}},
        // One member of a group: no collapse; both: the clip after moves up.
        {{{"A", "v"}}, "true", {"0+2", "2+2", "2+2"}},
        // Layouts are not moved by the collapse of clips.
        {{{"A", "v"}, {"A", "a"}}, "true", {"0+2", "2+2"}},
        {{{"A", "v"}, {"A", "a"}}, "false", {"2+2", "2+2"}},
    };
    for (const auto& row : rows) {
        Root root = timeline_root({{"A", "v", 0, 2, 'v', "g"},
                                   {"A", "a", 0, 2, 'a', "g"},
                                   {"A", "l", 2, 2, 'l'},
                                   {"A", "next", 2, 2, 'v'}});
        reduce_and_apply(
            root, in_project(R"("project.timeline.delete","selection":)" + entries(row.selection) +
                             R"(,"prefers_collapsing":)" + row.prefers));
        EXPECT_EQ(spans(root, "A"), row.left) << row.prefers;
    }

    // Each scene is cut over its own selected span: one patch per scene.
    Root two = timeline_root({{"A", "v", 0, 2, 'v'},
                              {"A", "x", 2, 2, 'v'},
                              {"B", "w", 0, 2, 'v'},
                              {"B", "y", 2, 2, 'v'}});
    const std::string json =
        in_project(R"("project.timeline.delete","selection":)" + entries({{"A", "x"}, {"B", "w"}}));
    EXPECT_EQ(shape(*reduce_command(two, command(json), system_stamps())).size(), 2u);
    reduce_and_apply(two, json);
    EXPECT_EQ(spans(two, "A"), std::vector<std::string>{"0+2"});
    EXPECT_EQ(spans(two, "B"), std::vector<std::string>{"0+2"});
}

}  // namespace
}  // namespace velmora::reducer::testing
