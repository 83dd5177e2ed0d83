// Moving, splitting and deleting timeline segments. Every case works on the resolved timeline
// (scenes placed end to end, in ticks) and writes scene timeline patches.

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "project_cases.hpp"
#include "velmora/log/log.hpp"
#include "velmora/store/patch.hpp"
#include "velmora/store/timeline.hpp"
#include "velmora/store/timeline_edits.hpp"
#include "velmora/timeline_ops/apply.hpp"
#include "velmora/timeline_ops/model.hpp"
#include "velmora/timeline_ops/ops.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;

namespace {

constexpr std::string_view kTarget = "velmora_store::store::project";

bool names(const std::vector<TimelineSelection>& list, std::string_view scene_id,
           std::string_view segment_id) {
    return std::any_of(list.begin(), list.end(), [&](const TimelineSelection& e) {
        return e.scene_id == scene_id && e.segment_id == segment_id;
    });
}

bool is_clip(const SceneTimelineSegment& segment) {
    return segment.kind.is_video_clip() || segment.kind.is_audio_clip();
}

Status move_segments(const Project& project, std::string_view project_id,
                     const CommandKind::ProjectTimelineMove& move, const Reduction& r) {
    const ResolvedProjectTimeline timeline = TRY(resolve_project_timeline(project));
    const Ticks position = TRY(absolute_position_ticks(timeline, move.earliest_position));
    if (move.selection.empty()) return Err("No selection provided for move operation");

    // Only the first entry's scene moves, with the layouts and zooms that travel with its clips.
    const std::string& source_id = move.selection.front().scene_id;
    std::vector<TimelineSelection> of_source;
    for (const TimelineSelection& e : move.selection)
        if (e.scene_id == source_id) of_source.push_back(e);
    const std::vector<TimelineSelection> moved = expand_selection_to_overlaps(timeline, of_source);

    const auto source =
        std::find_if(timeline.scenes.begin(), timeline.scenes.end(),
                     [&](const ResolvedScene& s) { return s.scene->id == source_id; });
    if (source == timeline.scenes.end()) return Err(fmt::format("Scene not found: {}", source_id));
    const Scene& scene = *source->scene;

    // The anchor is the moved segment that starts first (the first of equal starts).
    const SceneTimelineSegment* anchor = nullptr;
    Ticks anchor_start = std::numeric_limits<Ticks>::max();
    for (const auto& [id, segment] : scene.timeline.segments) {
        if (!names(moved, source_id, id)) continue;
        const Ticks start = add_ticks(source->start, round_to_ten_thousandths(segment.start));
        if (!anchor || start < anchor_start) {
            anchor = &segment;
            anchor_start = start;
        }
    }
    if (!anchor) return Err(fmt::format("No segments found in scene: {}", source_id));

    const std::optional<LocatedPosition> target =
        locate_position(timeline, move.earliest_position, SpanBounds::IncludeStart);
    if (!target)
        return Err(
            fmt::format("No scene found in position: {}", debug_text(move.earliest_position)));
    const Scene& target_scene = *target->scene->scene;

    const SceneScope source_scope = scene_scope(project_id, source_id);
    const bool across = target_scene.id != source_id;
    if (across) {
        SceneTimelinePatchBuilder removals =
            open_scene_timeline_patch(scene.timeline, scene_timeline_scope(source_scope));
        for (const TimelineSelection& e : moved)
            removals.patch_remove_scene_timeline_segment(e.segment_id);
        removals.commit_scene_timeline_patch(r.patches);
    }
    // Across scenes the anchor lands at the position's offset in the target scene; within one
    // scene every segment shifts by the anchor's distance to the position.
    const double shift =
        across ? ticks_to_seconds(sub_ticks(position, target->scene->start)) - anchor->start
               : ticks_to_seconds(sub_ticks(position, anchor_start));
    SceneTimelinePatchBuilder b = open_scene_timeline_patch(
        target_scene.timeline, scene_timeline_scope(scene_scope(project_id, target_scene.id)));
    for (const TimelineSelection& e : moved) {
        const SceneTimelineSegment* segment = scene.timeline.segments.get(e.segment_id);
        if (!segment) {
            log::warn(kTarget, "Segment not found: {}", e.segment_id);
            continue;
        }
        SceneTimelineSegment copy = *segment;
        copy.start = segment->start + shift;
        b.patch_insert_scene_timeline_segment(e.segment_id, std::move(copy));
    }
    b.commit_scene_timeline_patch(r.patches);
    return ok();
}

Status split_segments(const Project& project, std::string_view project_id,
                      const CommandKind::ProjectTimelineSplit& split, const Reduction& r) {
    const ResolvedProjectTimeline timeline = TRY(resolve_project_timeline(project));
    const std::optional<LocatedPosition> at =
        locate_position(timeline, split.position, SpanBounds::IncludeNeither);
    if (!at) {
        log::error(kTarget, "No scene found in position: {}", debug_text(split.position));
        return ok();
    }
    const Scene& scene = *at->scene->scene;
    const timeline_ops::TimelineOpSegmentMap segments =
        timeline_ops::build_timeline_op_segments(project, timeline, scene);
    const std::vector<std::string_view> allowed = timeline_ops::selection_segment_ids(
        split.selection ? *split.selection : project.timeline_selection);
    const std::vector<timeline_ops::TimelineOpChange> changes =
        timeline_ops::split(allowed, segments, at->offset, r.stamps);
    return timeline_ops::timeline_op_changes_to_patch(project_id, scene, changes, r.patches,
                                                      r.stamps);
}

// Each scene is cut over the span of its own selected segments. The gap closes only when a clip
// is selected there and no group of the scene is selected in part.
Status delete_segments(const Project& project, std::string_view project_id,
                       const CommandKind::ProjectTimelineDelete& del, const Reduction& r) {
    const ResolvedProjectTimeline timeline = TRY(resolve_project_timeline(project));
    const bool prefers_collapsing = del.prefers_collapsing.value_or(true);
    const std::vector<std::string_view> ids = timeline_ops::selection_segment_ids(del.selection);
    for (const ResolvedScene& placed : timeline.scenes) {
        const Scene& scene = *placed.scene;
        Ticks start = sub_ticks(placed.end, placed.start);
        Ticks end = 0;
        for (const TimelineSelection& e : del.selection) {
            if (e.scene_id != scene.id) continue;
            const SceneTimelineSegment* segment = scene.timeline.segments.get(e.segment_id);
            if (!segment) continue;
            start = std::min(start, round_to_ten_thousandths(segment->start));
            end = std::max(end, round_to_ten_thousandths(segment->start + segment->duration));
        }
        if (start >= end) continue;

        bool clip = false;
        for (const TimelineSelection& e : del.selection) {
            const SceneTimelineSegment* segment = scene.timeline.segments.get(e.segment_id);
            if (!segment) {
                log::warn(kTarget, "Segment not found: {}", e.segment_id);
                continue;
            }
            if (is_clip(*segment)) {
                clip = true;
                break;
            }
        }
        const bool collapse =
            clip && !has_partially_selected_group(scene, del.selection) && prefers_collapsing;
        const timeline_ops::TimelineOpSegmentMap segments =
            timeline_ops::build_timeline_op_segments(project, timeline, scene);
        const std::vector<timeline_ops::TimelineOpChange> changes =
            timeline_ops::cut_range(ids, segments, start, end, collapse, r.stamps);
        TRY(timeline_ops::timeline_op_changes_to_patch(project_id, scene, changes, r.patches,
                                                       r.stamps));
    }
    return ok();
}

}  // namespace

CaseResult reduce_project_move_command(const Project& project, std::string_view project_id,
                                       const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    switch (kind.kind()) {
        case Kind::ProjectTimelineMove:
            TRY(move_segments(project, project_id, kind.as_project_timeline_move(), r));
            break;
        case Kind::ProjectTimelineSplit:
            TRY(split_segments(project, project_id, kind.as_project_timeline_split(), r));
            break;
        case Kind::ProjectTimelineDelete:
            TRY(delete_segments(project, project_id, kind.as_project_timeline_delete(), r));
            break;
        default:
            break;
    }
    return CaseEnd::HandOn;
}

}  // namespace velmora::reducer
