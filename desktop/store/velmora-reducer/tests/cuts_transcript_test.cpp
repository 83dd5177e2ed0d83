// Range cuts, trims, untrims and transcript edits.

#include "timeline_fixture.hpp"

namespace velmora::reducer::testing {
namespace {

// A: v [0, 4), a [0, 4) grouped, x [4, 6); B (from 6): w [0, 4).
Root cut_root() {
    return timeline_root({{"A", "v", 0, 4, 'v', "g"},
                          {"A", "a", 0, 4, 'a', "g"},
                          {"A", "x", 4, 2, 'v'},
                          {"B", "w", 0, 4, 'v'}});
}

TEST(RangeCut, CutsEveryTouchedSceneAndClearsTheRange) {
    const struct {
        std::string fields;
        std::vector<std::string> a;
        std::vector<std::string> b;
    } rows[] = {
        // Across the boundary: each scene cut by its own relative range, gaps closed.
        {R"("range":)" + range(5, 7), {"0+4", "0+4", "4+1"}, {"0+3"}},
        // A reversed range is the same span.
        {R"("range":)" + range(7, 5), {"0+4", "0+4", "4+1"}, {"0+3"}},
        // The range cut closes up even when the selection holds part of a group.
        {R"("range":)" + range(1, 2) + R"(,"selection":)" + entries({{"A", "v"}}),
         {"0+1", "0+4", "1+2", "3+2"},
         {"0+4"}},
        {R"("range":)" + range(1, 2) + R"(,"collapse":false)",
         {"0+1", "0+1", "2+2", "2+2", "4+2"},
         {"0+4"}},
    };
    for (const auto& row : rows) {
        Root root = cut_root();
        root.projects.get("p")->timeline_range = TimelineRange{};
        const std::string json = in_project(R"("project.timeline.cut_range",)" + row.fields);
        const std::vector<std::string> patches =
            shape(*reduce_command(root, command(json), system_stamps()));
        ASSERT_FALSE(patches.empty());
        EXPECT_EQ(patches.back(), "Project@Project");
        reduce_and_apply(root, json);
        EXPECT_EQ(spans(root, "A"), row.a) << row.fields;
        EXPECT_EQ(spans(root, "B"), row.b) << row.fields;
        EXPECT_FALSE(root.projects.get("p")->timeline_range.has_value());
    }

    // No range anywhere: nothing at all, not even the children's patches.
    EXPECT_EQ(reduce_text(cut_root(), in_project(R"("project.timeline.cut_range")")), "[]");
    // The project's range and selection stand in for the command's.
    Root fallback = cut_root();
    Project& p = *fallback.projects.get("p");
    p.timeline_range = TimelineRange{
        TimelinePosition::make_absolute({6}), TimelinePosition::make_absolute({7}), {}};
    p.timeline_selection = {{"B", "w"}};
    reduce_and_apply(fallback, in_project(R"("project.timeline.cut_range")"));
    EXPECT_EQ(spans(fallback, "B"), std::vector<std::string>{"0+3"});
    EXPECT_EQ(spans(fallback, "A").size(), 3u);
    EXPECT_EQ(
        reduce_text(
            cut_root(),
            in_project(
                R"("project.timeline.cut_range","range":{"start":{"kind":"Relative","scene_id":"X","scene_time":0},"end":{"kind":"Absolute","project_time":1}})")),
        "error: Scene not found \"X\"");
}

TEST(ClipTrim, APartlySelectedGroupIsNeverClosedUp) {
    const struct {
        std::string selection;
        std::vector<std::string> a;
    } rows[] = {
        {entries({{"A", "v"}}), {"0+1", "0+4", "2+2", "4+2"}},
        {entries({{"A", "v"}, {"A", "a"}}), {"0+1", "0+1", "1+2", "1+2", "3+2"}},
    };
    for (const auto& row : rows) {
        Root root = cut_root();
        reduce_and_apply(root, in_project(R"("project.timeline.clip_right_trim","range":)" +
                                          range(1, 2) + R"(,"selection":)" + row.selection));
        EXPECT_EQ(spans(root, "A"), row.a) << row.selection;
    }
}

TEST(ClipUntrim, SceneChoiceByDirection) {
    // A: v shows [0, 2) of its clip starting at 2 s; B: w [0, 4).
    auto root_with_trimmed = [] {
        Root root = timeline_root({{"A", "v", 0, 2, 'v'}, {"B", "w", 0, 4, 'v'}});
        root.projects.get("p")
            ->scenes.get("A")
            ->timeline.segments.get("v")
            ->kind.as_video_clip()
            .clip_start = 2;
        return root;
    };
    // The right untrim follows the selection (B here), even though its range starts in A.
    Root right = root_with_trimmed();
    reduce_and_apply(right, in_project(R"("project.timeline.clip_right_untrim","range":)" +
                                       range(1, 3) + R"(,"selection":)" + entries({{"B", "w"}})));
    EXPECT_EQ(spans(right, "A"), std::vector<std::string>{"0+2"});

    // A left untrim ending on the boundary of A and B works on B; without a scene, nothing.
    Root left = root_with_trimmed();
    const std::string none = in_project(R"("project.timeline.clip_left_untrim","range":)" +
                                        range(1, 99) + R"(,"selection":[])");
    EXPECT_EQ(reduce_text(left, none), "[]");
    const std::string in_a = in_project(R"("project.timeline.clip_left_untrim","range":)" +
                                        range(0, 1) + R"(,"selection":)" + entries({{"A", "v"}}));
    reduce_and_apply(left, in_a);
    EXPECT_EQ(spans(left, "A"), std::vector<std::string>{"0+3"});
    EXPECT_EQ(reduce_text(root_with_trimmed(),
                          in_project(R"("project.timeline.clip_right_untrim","range":)" +
                                     range(0, 1) + R"(,"selection":)" + entries({{"X", "v"}}))),
              "[]");
}

TEST(TakeInsertion, SlotsPairsAndReplacement) {
    Root root = small_root();
    Project& p = *root.projects.get("p");
    auto add_source = [&](const char* id, SourceKind kind) {
        ProjectSource source = *p.sources.get("ps");
        source.id = id;
        source.kind = std::move(kind);
        p.sources.insert(id, source);
    };
    add_source("cam", SourceKind::make_camera({}));
    add_source("mic", SourceKind::make_microphone({}));
    add_source("scr", SourceKind::make_screen({}));
    auto add_media = [&](const char* id, const char* source, MediaTrack track, double duration) {
        Media media;
        media.id = id;
        if (source) media.project_source = source;
        media.tracks = {track};
        media.duration = duration;
        p.medias.insert(id, media);
    };
    add_media("mcam", "cam", MediaTrack::Video, 10);
    add_media("mmic", "mic", MediaTrack::Audio, 10);
    add_media("mscr", "scr", MediaTrack::Video, 10);
    add_media("img", nullptr, MediaTrack::Image, 99);
    Take take;
    take.id = "n";
    auto add_clip = [&](const char* id, const char* media, double offset,
                        std::optional<double> duration) {
        Clip clip;
        clip.id = id;
        clip.media = media;
        clip.start_offset = offset;
        clip.duration = duration;
        take.clips.insert(id, clip);
    };
    add_clip("1cam", "mcam", 2, std::nullopt);  // 8 s
    add_clip("2mic", "mmic", 0, 5);
    add_clip("3scr", "mscr", 0, std::nullopt);
    add_clip("4img", "img", 0, std::nullopt);  // 3 s
    add_clip("5gone", "missing", 0, std::nullopt);
    add_clip("6late", "mscr", 12, std::nullopt);  // past the media's end: skipped
    p.scenes.get("s")->takes.insert("n", take);
    // An earlier take from the same slots, already on the timeline, and a layout over it.
    Take earlier = take;
    earlier.id = "old";
    p.scenes.get("s")->takes.insert("old", earlier);
    SceneTimelineSegment old;
    old.id = "oldv";
    old.duration = 1;
    old.kind = SceneTimelineSegmentKind::make_video_clip({"s", "old", "1cam", 0, {}, {}, {}});
    p.scenes.get("s")->timeline.segments.insert("oldv", old);
    SceneTimelineSegment layout;
    layout.id = "lay";
    layout.kind = SceneTimelineSegmentKind::make_layout({});
    p.scenes.get("s")->timeline.segments.insert("lay", layout);

    const std::string json =
        R"({"kind":{"kind":"project.timeline.take.add_to_scene","take_scene_id":"s","take_id":"n","replace_matching":true},"scope":{"kind":"Scene","project_id":"p","scene_id":"s"}})";
    EXPECT_EQ(shape(*reduce_command(root, command(json), system_stamps())),
              std::vector<std::string>{"SceneTimeline@SceneTimeline"});
    reduce_and_apply(root, json);
    const auto& segments = root.projects.get("p")->scenes.get("s")->timeline.segments;
    EXPECT_FALSE(segments.contains("oldv"));
    EXPECT_TRUE(segments.contains("lay"));
    std::map<std::string, const SceneTimelineSegment*> by_clip;
    for (const auto& [id, s] : segments) {
        if (s.kind.is_video_clip()) by_clip[s.kind.as_video_clip().clip_id] = &s;
        if (s.kind.is_audio_clip()) by_clip[s.kind.as_audio_clip().clip_id] = &s;
    }
    ASSERT_EQ(by_clip.size(), 4u);
    const auto& cam = by_clip["1cam"]->kind.as_video_clip();
    const auto& mic = by_clip["2mic"]->kind.as_audio_clip();
    const auto& scr = by_clip["3scr"]->kind.as_video_clip();
    EXPECT_EQ(by_clip["1cam"]->duration, 8);
    EXPECT_EQ(by_clip["2mic"]->duration, 5);
    EXPECT_EQ(by_clip["4img"]->duration, 3);
    EXPECT_TRUE(by_clip["4img"]->kind.is_video_clip());
    EXPECT_TRUE(cam.collapse_group_id.has_value());
    EXPECT_EQ(cam.collapse_group_id, mic.collapse_group_id);
    EXPECT_FALSE(scr.collapse_group_id.has_value());
    EXPECT_EQ(cam.content_kind, VideoContentKind::Camera);
    EXPECT_EQ(scr.content_kind, VideoContentKind::Screen);
    EXPECT_EQ(mic.content_kind, AudioContentKind::Microphone);
    EXPECT_EQ(by_clip["1cam"]->group, by_clip["4img"]->group);
    EXPECT_EQ(by_clip["1cam"]->start, 0);

    const struct {
        const char* json;
        const char* error;
    } failures[] = {
        {R"({"kind":{"kind":"project.timeline.take.add_to_scene","take_scene_id":"s","take_id":"n","replace_matching":false},"scope":{"kind":"Project","project_id":"p"}})",
         "Expected a scene scope for take add command"},
        {R"({"kind":{"kind":"project.timeline.take.add_to_scene","take_scene_id":"s","take_id":"n","replace_matching":false},"scope":{"kind":"Scene","project_id":"p","scene_id":"x"}})",
         "Target scene not found"},
        {R"({"kind":{"kind":"project.timeline.take.add_to_scene","take_scene_id":"x","take_id":"n","replace_matching":false},"scope":{"kind":"Scene","project_id":"p","scene_id":"s"}})",
         "Source scene not found"},
        {R"({"kind":{"kind":"project.timeline.take.add_to_scene","take_scene_id":"s","take_id":"x","replace_matching":false},"scope":{"kind":"Scene","project_id":"p","scene_id":"s"}})",
         "Source take not found"},
    };
    for (const auto& row : failures)
        EXPECT_EQ(reduce_text(root, row.json), std::string("error: ") + row.error);
}

Transcription tokens(std::initializer_list<std::tuple<const char*, double, double>> list) {
    TranscriptionSegment segment;
    for (const auto& [text, start, end] : list) segment.tokens.push_back({text, start, end});
    return Transcription{{segment}};
}
std::string words(const Root& root, const char* media) {
    std::string out;
    const auto& status = root.projects.get("p")->medias.get(media)->transcription_status;
    for (const auto& segment : status->as_success().transcription.segments)
        for (const auto& token : segment.tokens)
            out += fmt::format("{}[{},{}] ", token.text, token.start, token.end);
    return out;
}

TEST(TranscriptEdit, TextSharedByDurationAndChainedPerMedia) {
    // Two segments of clip "c" (media "m"): "p" shows media [0, 2) at [0, 2), "q" media [4, 5)
    // at [2, 3). A video clip "x" of another clip of media "m2" with a pending transcription.
    Root root = timeline_root(
        {{"A", "p", 0, 2, 'v'}, {"A", "q", 2, 1, 'v'}, {"A", "x", 0, 3, 'v', nullptr, "c2"}});
    Project& project = *root.projects.get("p");
    project.scenes.get("A")->timeline.segments.get("q")->kind.as_video_clip().clip_start = 4;
    Clip c2;
    c2.id = "c2";
    c2.media = "m2";
    project.scenes.get("A")->takes.get("t")->clips.insert("c2", c2);
    Media m2;
    m2.id = "m2";
    m2.transcription_status = TranscriptionStatus(TranscriptionStatus::Pending{});
    project.medias.insert("m2", m2);
    project.medias.get("m")->transcription_status =
        TranscriptionStatus(TranscriptionStatus::Success{
            tokens({{"a", 0, 0.5}, {"b", 0.5, 1}, {"c", 1, 2}, {"d", 4, 4.5}, {"e", 4.5, 5}})});

    const std::string json = in_project(
        R"("project.timeline.transcription.change_text","new_text":"one two three four","range":)" +
        range(0, 3) + R"(,"selection":)" + entries({{"A", "q"}, {"A", "p"}, {"A", "x"}}));
    ASSERT_EQ(reduce_text(root, json).substr(0, 1), "[") << reduce_text(root, json);
    EXPECT_EQ(shape(*reduce_command(root, command(json), system_stamps())),
              std::vector<std::string>{"Media@Media"});
    reduce_and_apply(root, json);
    // Weights 2 and 1: three words for the first, one for the second.
    EXPECT_EQ(words(root, "m"), "one[0,0.5] two[0.5,1] three[1,2] four[4,5] ");

    const struct {
        std::string fields;
        const char* error;
    } failures[] = {
        {R"("new_text":"x","range":)" + range(0, 3) + R"(,"selection":[])",
         "No durations provided"},
        {R"("new_text":"x","range":)" + range(1.1, 1.2) + R"(,"selection":)" +
             entries({{"A", "p"}}),
         "Unable to find transcription injection point"},
    };
    for (const auto& row : failures)
        EXPECT_EQ(reduce_text(root, in_project(R"("project.timeline.transcription.change_text",)" +
                                               row.fields)),
                  std::string("error: ") + row.error);
    EXPECT_EQ(
        reduce_text(root,
                    in_project(R"("project.timeline.transcription.change_text","new_text":"x")")),
        "[]");
}

}  // namespace
}  // namespace velmora::reducer::testing
