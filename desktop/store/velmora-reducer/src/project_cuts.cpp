// Range cuts, clip trims and clip untrims: the range is cut out of (or the selected clips are
// lengthened over) the scenes it touches, one scene timeline patch per changed scene.

#include "project_cases.hpp"
#include "timeline_ranges.hpp"
#include "velmora/log/log.hpp"
#include "velmora/store/timeline_edits.hpp"
#include "velmora/timeline_ops/apply.hpp"
#include "velmora/timeline_ops/model.hpp"
#include "velmora/timeline_ops/ops.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;

namespace {

constexpr std::string_view kTarget = "velmora_store::store::project";

// `trim_guard`: a scene where the selection holds only part of a group is never closed up, so
// the group's members stay aligned.
Status cut(const Project& project, std::string_view project_id, const TimelineRange& given,
           const std::vector<TimelineSelection>& selection, bool collapse, bool trim_guard,
           const Reduction& r) {
    const ResolvedProjectTimeline timeline = TRY(resolve_project_timeline(project));
    const std::vector<TimelineSelection> widened =
        expand_selection_to_overlaps(timeline, selection);
    const TimelineRange range = TRY(ordered_range(timeline, given));
    const std::vector<const ResolvedScene*> scenes =
        TRY(scenes_in_range_or_selection(timeline, range, widened));
    const TickRange ticks = TRY(absolute_range_ticks(timeline, range));
    const std::vector<std::string_view> ids = timeline_ops::selection_segment_ids(widened);
    for (const ResolvedScene* placed : scenes) {
        const Scene& scene = *placed->scene;
        const bool close =
            collapse && !(trim_guard && has_partially_selected_group(scene, widened));
        const timeline_ops::TimelineOpSegmentMap segments =
            timeline_ops::build_timeline_op_segments(project, timeline, scene);
        const std::vector<timeline_ops::TimelineOpChange> changes =
            timeline_ops::cut_range(ids, segments, sub_ticks(ticks.start, placed->start),
                                    sub_ticks(ticks.end, placed->start), close, r.stamps);
        TRY(timeline_ops::timeline_op_changes_to_patch(project_id, scene, changes, r.patches,
                                                       r.stamps));
    }
    return ok();
}

// The right untrim works on the scene of the selection (or the one where the range starts,
// a boundary belonging to the earlier scene); the left untrim on the scene where the range
// ends (a boundary belonging to the later one).
CaseResult untrim(const Project& project, std::string_view project_id, const TimelineRange& range,
                  const std::vector<TimelineSelection>& selection, bool shift, bool left,
                  const Reduction& r) {
    const ResolvedProjectTimeline timeline = TRY(resolve_project_timeline(project));
    const std::vector<TimelineSelection> widened =
        expand_selection_to_overlaps(timeline, selection);
    const ResolvedScene* placed = nullptr;
    if (!left && !widened.empty()) {
        const std::string& scene_id = widened.front().scene_id;
        for (const ResolvedScene& s : timeline.scenes)
            if (s.scene->id == scene_id) placed = &s;
        if (!placed) {
            log::error(kTarget, "No scene found in selection: {}", scene_id);
            return CaseEnd::Done;
        }
    } else {
        const TimelinePosition& position = left ? range.end : range.start;
        const std::optional<LocatedPosition> at = locate_position(
            timeline, position, left ? SpanBounds::IncludeStart : SpanBounds::IncludeEnd);
        if (!at) {
            log::error(kTarget, "No scene found in position: {}", debug_text(position));
            return CaseEnd::Done;
        }
        placed = at->scene;
    }
    const TickRange ticks = TRY(absolute_range_ticks(timeline, range));
    const Scene& scene = *placed->scene;
    const timeline_ops::TimelineOpSegmentMap segments =
        timeline_ops::build_timeline_op_segments(project, timeline, scene);
    const std::vector<timeline_ops::TimelineOpChange> changes = timeline_ops::extend_range(
        timeline_ops::selection_segment_ids(widened), segments,
        sub_ticks(ticks.start, placed->start), sub_ticks(ticks.end, placed->start), left, shift);
    TRY(timeline_ops::timeline_op_changes_to_patch(project_id, scene, changes, r.patches,
                                                   r.stamps));
    return CaseEnd::HandOn;
}

}  // namespace

CaseResult reduce_project_cut_command(const Project& project, std::string_view project_id,
                                      const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    switch (kind.kind()) {
        case Kind::ProjectTimelineClipRightTrim: {
            const auto& trim = kind.as_project_timeline_clip_right_trim();
            TRY(cut(project, project_id, trim.range, trim.selection, trim.collapse.value_or(true),
                    true, r));
            break;
        }
        case Kind::ProjectTimelineClipLeftTrim: {
            const auto& trim = kind.as_project_timeline_clip_left_trim();
            TRY(cut(project, project_id, trim.range, trim.selection, trim.collapse.value_or(true),
                    true, r));
            break;
        }
        case Kind::ProjectTimelineCutRange: {
            const auto& c = kind.as_project_timeline_cut_range();
            const std::optional<TimelineRange>& range = c.range ? c.range : project.timeline_range;
            if (!range) return CaseEnd::Done;
            TRY(cut(project, project_id, *range,
                    c.selection ? *c.selection : project.timeline_selection,
                    c.collapse.value_or(true), false, r));
            // The range is used up, even when no scene changed.
            ProjectPatchBuilder b =
                open_project_patch(project, ProjectScope{std::string(project_id)});
            b.patch_set_timeline_range(std::nullopt);
            b.commit_project_patch(r.patches);
            break;
        }
        default:
            break;
    }
    return CaseEnd::HandOn;
}

CaseResult reduce_project_untrim_command(const Project& project, std::string_view project_id,
                                         const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    if (kind.is_project_timeline_clip_right_untrim()) {
        const auto& u = kind.as_project_timeline_clip_right_untrim();
        return untrim(project, project_id, u.range, u.selection, u.shift.value_or(true), false, r);
    }
    if (kind.is_project_timeline_clip_left_untrim()) {
        const auto& u = kind.as_project_timeline_clip_left_untrim();
        return untrim(project, project_id, u.range, u.selection, u.shift.value_or(true), true, r);
    }
    return CaseEnd::HandOn;
}

}  // namespace velmora::reducer
