// The project-level side of take, media and contents commands.

#include "fixture.hpp"

namespace velmora::reducer::testing {
namespace {

SceneTimelineSegment clip_segment(std::string id, std::string take_id, bool video) {
    SceneTimelineSegment s;
    s.id = std::move(id);
    s.duration = 1;
    if (video)
        s.kind = SceneTimelineSegmentKind::make_video_clip(
            {"s", std::move(take_id), "c", 0, {}, {}, {}});
    else
        s.kind = SceneTimelineSegmentKind::make_audio_clip(
            {"s", std::move(take_id), "c", 0, {}, {}, {}, {}, {}});
    return s;
}

// Project "p": scene "s" (take "t" with clips "c" and "c2" of media "m"; take "u" with clip
// "c3" of "m"), scene "s2" holding a video and an audio segment of take "t", a layout, and a
// segment of take "u"; scene "s3" with nothing.
Root takes_root() {
    Root root = small_root();
    Project& p = *root.projects.get("p");
    Scene& s = *p.scenes.get("s");
    Clip c2;
    c2.id = "c2";
    c2.media = "m";
    Clip other;
    other.id = "x";
    other.media = "other";
    s.takes.get("t")->clips.insert("c2", c2);
    s.takes.get("t")->clips.insert("x", other);
    Take u;
    u.id = "u";
    Clip c3;
    c3.id = "c3";
    c3.media = "m";
    u.clips.insert("c3", c3);
    s.takes.insert("u", u);
    s.timeline.segments.insert("v0", clip_segment("v0", "t", true));

    Scene s2;
    s2.id = "s2";
    s2.seq = LSeq{"b"};
    s2.timeline.segments.insert("v", clip_segment("v", "t", true));
    s2.timeline.segments.insert("a", clip_segment("a", "t", false));
    s2.timeline.segments.insert("keep", clip_segment("keep", "u", true));
    SceneTimelineSegment layout;
    layout.id = "l";
    layout.kind = SceneTimelineSegmentKind::make_layout({});
    s2.timeline.segments.insert("l", layout);
    p.scenes.insert("s2", s2);
    Scene s3;
    s3.id = "s3";
    s3.seq = LSeq{"c"};
    p.scenes.insert("s3", s3);
    return root;
}

Patches reduce(const Root& root, std::string_view json) {
    SeededStamps stamps(1, 0);
    Result<Patches> patches = reduce_command(root, command(json), stamps);
    EXPECT_TRUE(patches.ok()) << patches.error().message();
    return patches.ok() ? *patches : Patches{};
}

TEST(TakeMediaCommands, TakeDeleteRemovesTheTakesClipSegmentsFromEveryScene) {
    Root root = takes_root();
    const std::string json =
        R"({"kind":{"kind":"take.delete"},"scope":{"kind":"Take","project_id":"p","scene_id":"s","take_id":"t"}})";
    // One timeline patch per scene that holds a segment of the take, then the scene's own.
    EXPECT_EQ(shape(reduce(root, json)),
              (std::vector<std::string>{"SceneTimeline@SceneTimeline",
                                        "SceneTimeline@SceneTimeline", "Scene@Scene"}));
    reduce_and_apply(root, json);
    const Project& p = *root.projects.get("p");
    EXPECT_TRUE(p.scenes.get("s")->timeline.segments.empty());
    EXPECT_FALSE(p.scenes.get("s")->takes.contains("t"));
    std::vector<std::string> left;
    for (const auto& [id, segment] : p.scenes.get("s2")->timeline.segments) left.push_back(id);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"keep", "l"}));

    // A clip scope names the take as well.
    Root again = takes_root();
    reduce_and_apply(
        again,
        R"({"kind":{"kind":"take.delete"},"scope":{"kind":"Clip","project_id":"p","scene_id":"s","take_id":"t","clip_id":"c"}})");
    EXPECT_EQ(again.projects.get("p")->scenes.get("s2")->timeline.segments.size(), 2u);
}

TEST(TakeMediaCommands, TakeDeleteNeedsASceneAndATakeInItsScope) {
    const Root root = takes_root();
    EXPECT_EQ(
        reduce_text(
            root, R"({"kind":{"kind":"take.delete"},"scope":{"kind":"Project","project_id":"p"}})"),
        "error: No scene id in scope for take delete command");
    EXPECT_EQ(
        reduce_text(
            root,
            R"({"kind":{"kind":"take.delete"},"scope":{"kind":"Scene","project_id":"p","scene_id":"s"}})"),
        "error: No take id in scope for take delete command");
}

TEST(TakeMediaCommands, MediasOfTakesAndSingleMedias) {
    Root root = takes_root();
    Media m1;
    m1.id = "m1";
    Media m2;
    m2.id = "m2";
    const std::string take =
        R"({"kind":{"kind":"take.create","take":{"id":"n","started_at":1,"clips":{}},"medias":[)" +
        to_json(m1) + "," + to_json(m2) +
        R"(]},"scope":{"kind":"Scene","project_id":"p","scene_id":"s"}})";
    const Patches patches = reduce(root, take);
    ASSERT_EQ(shape(patches), (std::vector<std::string>{"Project@Project", "Scene@Scene"}));
    EXPECT_EQ(patches[0].kind.as_project().medias_minsert.size(), 2u);
    reduce_and_apply(root, take);
    EXPECT_TRUE(root.projects.get("p")->medias.contains("m2"));
    EXPECT_TRUE(root.projects.get("p")->scenes.get("s")->takes.contains("n"));

    // No medias: only the scene's patch.
    EXPECT_EQ(
        shape(reduce(
            root,
            R"({"kind":{"kind":"take.create","take":{"id":"n2","started_at":1,"clips":{}},"medias":[]},"scope":{"kind":"Scene","project_id":"p","scene_id":"s"}})")),
        std::vector<std::string>{"Scene@Scene"});

    Media m3;
    m3.id = "m3";
    reduce_and_apply(root, R"({"kind":{"kind":"media.create","media":)" + to_json(m3) +
                               R"(},"scope":{"kind":"Project","project_id":"p"}})");
    EXPECT_TRUE(root.projects.get("p")->medias.contains("m3"));
}

TEST(TakeMediaCommands, StartOffsetOfEveryClipOfAMedia) {
    Root root = takes_root();
    const std::string json =
        R"({"kind":{"kind":"clip.start_offset.update_all_for_media","media_id":"m","start_offset":2.5},"scope":{"kind":"Project","project_id":"p"}})";
    EXPECT_EQ(shape(reduce(root, json)), (std::vector<std::string>(3, "Clip@Clip")));
    reduce_and_apply(root, json);
    const Scene& s = *root.projects.get("p")->scenes.get("s");
    EXPECT_EQ(s.takes.get("t")->clips.get("c2")->start_offset, 2.5);
    EXPECT_EQ(s.takes.get("u")->clips.get("c3")->start_offset, 2.5);
    EXPECT_EQ(s.takes.get("t")->clips.get("x")->start_offset, 0);
    EXPECT_EQ(
        reduce_text(
            root,
            R"({"kind":{"kind":"clip.start_offset.update_all_for_media","media_id":"none","start_offset":1},"scope":{"kind":"Project","project_id":"p"}})"),
        "[]");
}

TEST(TakeMediaCommands, ContentsDelete) {
    Root root = takes_root();
    const std::string both =
        R"({"kind":{"kind":"project.contents.delete","delete_medias":true,"delete_takes":true},"scope":{"kind":"Project","project_id":"p"}})";
    // One project patch; per scene a takes patch (when it has takes) and a timeline patch.
    EXPECT_EQ(shape(reduce(root, both)),
              (std::vector<std::string>{"Project@Project", "Scene@Scene", "Scene@Scene",
                                        "Scene@Scene", "Scene@Scene"}));
    reduce_and_apply(root, both);
    const Project& p = *root.projects.get("p");
    EXPECT_TRUE(p.medias.empty());
    for (const auto& [id, scene] : p.scenes) {
        EXPECT_TRUE(scene.takes.empty()) << id;
        EXPECT_TRUE(scene.timeline.segments.empty()) << id;
    }
    EXPECT_EQ(
        reduce_text(
            takes_root(),
            R"({"kind":{"kind":"project.contents.delete","delete_medias":false,"delete_takes":false},"scope":{"kind":"Project","project_id":"p"}})"),
        "[]");
}

}  // namespace
}  // namespace velmora::reducer::testing
