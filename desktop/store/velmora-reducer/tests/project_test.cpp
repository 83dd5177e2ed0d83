// The project reducer: its own cases, the aspect-ratio pass of the render target, the dialogs
// and the hand-on to the project's children.

#include <cmath>
#include <limits>

#include "fixture.hpp"
#include "velmora/log/capture.hpp"

namespace velmora::reducer::testing {
namespace {

std::string on_project(std::string_view kind_fields, std::string_view project = "p") {
    return R"({"kind":{"kind":)" + std::string(kind_fields) +
           R"(},"scope":{"kind":"Project","project_id":")" + std::string(project) + "\"}}";
}

std::string project_patch(std::string_view fields) {
    return std::string(R"([{"kind":{"__patch_kind":"Project",)") + std::string(fields) +
           R"(},"scope":{"kind":"Project","project_id":"p"}}])";
}

TEST(ProjectReducer, FieldCasesSetTheirFieldEvenWhenEqual) {
    struct Row {
        std::string command;
        std::string patches;
    };
    const std::vector<Row> rows = {
        {R"("select.active_project_tool","tool":{"kind":"Script"})",
         project_patch(R"("active_tool":{"kind":"Script"})")},
        {R"("project.storage_status.update","status":{"kind":"Dirty"})",
         project_patch(R"("storage_status":{"kind":"Dirty"})")},
        {R"("project.active_edit_panel.update","panel":null)",
         project_patch(R"("active_edit_panel":null)")},
        {R"("project.active_edit_panel.update","panel":{"kind":"Audio"})",
         project_patch(R"("active_edit_panel":{"kind":"Audio"})")},
        {R"("project.active_layout_preset_category.update","category":null)",
         project_patch(R"("active_layout_preset_category":null)")},
        {R"("project.closing.update","closing":true)", project_patch(R"("closing":true)")},
        // An advice id already held is replaced by one insert.
        {R"("advice.create","advice":{"id":"a","message":"new","element_tour_id":null})",
         project_patch(
             R"("advices_minsert":{"a":{"element_tour_id":null,"id":"a","message":"new"}})")},
        {R"("advice.close","id":"a")", project_patch(R"("advices_mremove":["a"])")},
        {R"("advice.close","id":"x")", "[]"},
        // Without custom layouts a render target is the project's patch alone.
        {R"("project.render_target.update","target":{"template":null,"width":640,"height":480})",
         project_patch(R"("render_target":{"height":480,"template":null,"width":640})")},
        // A kind without a case goes on to the children untouched.
        {R"("request.project.active_tool.update","tool":{"kind":"Edit"})", "[]"},
    };
    const Root root = small_root();
    for (const Row& row : rows)
        EXPECT_EQ(reduce_text(root, on_project(row.command)), row.patches) << row.command;
    // A project that is not open: nothing anywhere.
    EXPECT_EQ(reduce_text(root, on_project(R"("advice.close","id":"a")", "x")), "[]");
}

CustomLayoutSource layout_source(int layer, double width_ratio, double height_ratio, bool locked) {
    CustomLayoutSource s;
    s.source = LayoutSource{VideoContentKind::Camera, layer};
    s.x_ratio = 0.1;
    s.y_ratio = 0.2;
    s.width_ratio = width_ratio;
    s.height_ratio = height_ratio;
    s.border_radius_ratio = 0.05;
    s.lock_aspect_ratio = locked;
    return s;
}

SceneTimelineSegment custom_segment(std::string id, std::vector<CustomLayoutSource> sources) {
    SceneTimelineSegment segment;
    segment.id = std::move(id);
    segment.start = 1;
    segment.duration = 2;
    segment.group = "g";
    segment.kind = SceneTimelineSegmentKind(
        SceneTimelineSegmentKind::Layout{LayoutKind(LayoutKind::Custom{std::move(sources)})});
    return segment;
}

void add_scene(Project& project, std::string id, std::vector<SceneTimelineSegment> segments) {
    Scene scene;
    scene.id = id;
    scene.seq = LSeq{id};
    for (const SceneTimelineSegment& s : segments) scene.timeline.segments.insert(s.id, s);
    project.scenes.insert(std::move(id), std::move(scene));
}

const char* const kPortrait =
    R"("project.render_target.update","target":{"template":"shorts","width":1080,"height":1920})";

TEST(ProjectReducer, RenderTargetKeepsLockedCustomSourcesAtTheirAspectRatio) {
    Root root = small_root();
    Project& p = *root.projects.get("p");
    SceneTimelineSegment fullscreen;
    fullscreen.id = "full";
    fullscreen.kind = SceneTimelineSegmentKind(SceneTimelineSegmentKind::Layout{
        LayoutKind(LayoutKind::Fullscreen{LayoutSource{VideoContentKind::Screen, 0}})});
    add_scene(p, "s1",
              {custom_segment("one-locked",
                              {layout_source(0, 0.3, 0.3, false), layout_source(1, 0.5, 0.5, true),
                               layout_source(2, 0.2, 0.4, false)}),
               fullscreen});
    add_scene(p, "s2", {custom_segment("locked", {layout_source(0, 0.25, 0.25, true)})});
    add_scene(p, "s3", {custom_segment("unlocked", {layout_source(0, 0.5, 0.5, false)})});

    log::LogCapture capture;
    SeededStamps stamps(1, 0);
    Result<Patches> patches = reduce_command(root, command(on_project(kPortrait)), stamps);
    ASSERT_TRUE(patches.ok());
    ASSERT_EQ(shape(*patches),
              (std::vector<std::string>{"Project@Project", "SceneTimeline@SceneTimeline",
                                        "SceneTimeline@SceneTimeline"}));
    // One patch per affected scene, each at its own scope, in the scenes' map order.
    const SceneTimelineScope& first = (*patches)[1].scope.as_scene_timeline();
    EXPECT_EQ(first.scene_id, "s1");
    EXPECT_EQ(first.project_id, "p");
    EXPECT_EQ((*patches)[2].scope.as_scene_timeline().scene_id, "s2");

    // 1920x1080 to 1080x1920, 0.5 by 0.5: 960x540 keeps its aspect at 540 wide.
    const auto& inserted = (*patches)[1].kind.as_scene_timeline().segments_minsert;
    ASSERT_EQ(inserted.size(), 1u);
    const SceneTimelineSegment& updated = *inserted.get("one-locked");
    SceneTimelineSegment expected = p.scenes.get("s1")->timeline.segments.begin()->second;
    expected.kind.as_layout().layout_kind->as_custom().sources[1].height_ratio = 0.158203125;
    EXPECT_EQ(updated, expected);

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].target, "velmora_store::store::project");
    EXPECT_EQ(lines[0].message,
              "Updating custom layout source to preserve aspect ratio - Previous: "
              "width_ratio=0.5, height_ratio=0.5, width=960, height=540, "
              "aspect_ratio=1.7777777777777777 | New: width_ratio=0.5, "
              "height_ratio=0.158203125, width=540, height=303.75");
}

TEST(ProjectReducer, AspectRatioPassLeavesSourcesThatWouldDivideByZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        int w0, h0, w1, h1;
        double width_ratio, height_ratio;
    };
    const Row rows[] = {
        {0, 1080, 1080, 1920, 0.5, 0.5},    {1920, 0, 1080, 1920, 0.5, 0.5},
        {1920, 1080, 1080, 0, 0.5, 0.5},    {1920, 1080, 1080, 1920, 0.0, 0.5},
        {1920, 1080, 1080, 1920, 0.5, 0.0}, {1920, 1080, 1080, 1920, nan, 0.5},
        {1920, 1080, 1080, 1920, 0.5, inf}, {-1920, 1080, 1080, 1920, 0.5, 0.5},
    };
    for (const Row& row : rows) {
        Root root = small_root();
        Project& p = *root.projects.get("p");
        p.render_target.width = row.w0;
        p.render_target.height = row.h0;
        add_scene(
            p, "s1",
            {custom_segment("c", {layout_source(0, row.width_ratio, row.height_ratio, true)})});
        RenderTarget target{std::nullopt, row.w1, row.h1};
        GenericCommand c{CommandKind::make_project_render_target_update({target}),
                         Scope::make_project({"p"}),
                         {},
                         {},
                         {}};
        Result<Patches> patches = reduce_command(root, c, system_stamps());
        ASSERT_TRUE(patches.ok());
        for (const GenericPatch& patch : *patches) {
            if (!patch.kind.is_scene_timeline()) continue;
            for (const auto& [id, segment] : patch.kind.as_scene_timeline().segments_minsert) {
                const double h =
                    segment.kind.as_layout().layout_kind->as_custom().sources[0].height_ratio;
                EXPECT_TRUE(h == row.height_ratio ||
                            (std::isnan(h) && std::isnan(row.height_ratio)))
                    << row.w0 << "x" << row.h0 << " -> " << row.w1 << "x" << row.h1 << ": " << h;
            }
        }
    }
    // W1 of zero is a real (if odd) canvas: the source keeps its ratio of nothing.
    Root root = small_root();
    add_scene(*root.projects.get("p"), "s1",
              {custom_segment("c", {layout_source(0, 0.5, 0.5, true)})});
    GenericCommand c{
        CommandKind::make_project_render_target_update({RenderTarget{std::nullopt, 0, 1080}}),
        Scope::make_project({"p"}),
        {},
        {},
        {}};
    Patches patches = *reduce_command(root, c, system_stamps());
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[1]
                  .kind.as_scene_timeline()
                  .segments_minsert.get("c")
                  ->kind.as_layout()
                  .layout_kind->as_custom()
                  .sources[0]
                  .height_ratio,
              0.0);
}

TEST(ProjectDialogs, OpenUpdateAndClose) {
    struct Row {
        std::string command;
        std::string patches;
    };
    const std::vector<Row> rows = {
        {R"("project.export_video_dialog.open")", project_patch(R"("export_video_dialog":{})")},
        {R"("project.export_video_dialog.close")", project_patch(R"("export_video_dialog":null)")},
        {R"("project.export_timeline_dialog.update","options":{"format":{"kind":"OtherXML"},"export_layouts":true})",
         project_patch(
             R"("export_timeline_dialog":{"export_layouts":true,"format":{"kind":"OtherXML"}})")},
        {R"("project.export_timeline_dialog.close")",
         project_patch(R"("export_timeline_dialog":null)")},
        {R"("project.export_recordings_dialog.update","dialog":{"options":{"merge_audio_and_video":true}})",
         project_patch(R"("export_recordings_dialog":{"options":{"merge_audio_and_video":true}})")},
        {R"("project.export_recordings_dialog.close")",
         project_patch(R"("export_recordings_dialog":null)")},
        {R"("project.take_preview_dialog.open","dialog":{"scene_id":"s","take_id":"t","main_clip_id":null})",
         project_patch(
             R"("take_preview_dialog":{"main_clip_id":null,"scene_id":"s","take_id":"t"})")},
        {R"("project.take_preview_dialog.close")", project_patch(R"("take_preview_dialog":null)")},
        // Closed: an update of the main clip does nothing.
        {R"("project.take_preview_dialog.main_clip_id.update","main_clip_id":"c")", "[]"},
        {R"("project.recovery_dialog.open","medias":["m1"])",
         project_patch(R"("recovery_dialog":{"medias":["m1"]})")},
        // Closed: adding opens it with just the new ids.
        {R"("project.recovery_dialog.medias.add","medias":["m2"])",
         project_patch(R"("recovery_dialog":{"medias":["m2"]})")},
        {R"("project.recovery_dialog.close")", project_patch(R"("recovery_dialog":null)")},
    };
    const Root root = small_root();
    for (const Row& row : rows)
        EXPECT_EQ(reduce_text(root, on_project(row.command)), row.patches) << row.command;
}

TEST(ProjectDialogs, UpdatesOfOpenDialogsKeepTheirOtherFields) {
    Root root = small_root();
    reduce_and_apply(
        root,
        on_project(
            R"("project.take_preview_dialog.open","dialog":{"scene_id":"s","take_id":"t","main_clip_id":"c"})"));
    reduce_and_apply(
        root,
        on_project(R"("project.take_preview_dialog.main_clip_id.update","main_clip_id":null)"));
    EXPECT_EQ(root.projects.get("p")->take_preview_dialog,
              (TakePreviewDialog{"s", "t", std::nullopt}));

    reduce_and_apply(root, on_project(R"("project.recovery_dialog.open","medias":["m1","m2"])"));
    reduce_and_apply(root,
                     on_project(R"("project.recovery_dialog.medias.add","medias":["m2","m3"])"));
    EXPECT_EQ(root.projects.get("p")->recovery_dialog->medias,
              (std::vector<std::string>{"m1", "m2", "m2", "m3"}));
}

}  // namespace
}  // namespace velmora::reducer::testing
