// Layout and screen zoom segments: a range command covers its range with one new segment of
// the family (cutting back what was there), a selection command rewrites the selected
// segments, and zoom hints place one zoom each against the project as it was.

#include "project_cases.hpp"
#include "timeline_ranges.hpp"
#include "velmora/store/timeline.hpp"
#include "velmora/store/timeline_edits.hpp"

namespace velmora::reducer {

using namespace velmora::store;
using Kind = CommandKind::Kind;

namespace {

Status layout_for_range(const Project& project, std::string_view project_id,
                        const CommandKind::ProjectTimelineLayoutUpdateForRange& update,
                        const Reduction& r) {
    const ResolvedProjectTimeline timeline = TRY(resolve_project_timeline(project));
    const TimelineRange range = TRY(ordered_range(timeline, update.range));
    std::optional<SceneTimelineSegmentKind> kind;
    if (update.layout) kind = SceneTimelineSegmentKind::make_layout({update.layout});
    return apply_segment_over_range(project, project_id, timeline.layouts, range, kind, r.patches,
                                    update.select_segment.value_or(true), r.stamps);
}

Status zoom_for_range(const Project& project, std::string_view project_id,
                      const ResolvedProjectTimeline& timeline, const TimelineRange& given,
                      const ScreenZoom& zoom, bool select, const Reduction& r) {
    const TimelineRange range = TRY(ordered_range(timeline, given));
    return apply_segment_over_range(project, project_id, timeline.screen_zooms, range,
                                    SceneTimelineSegmentKind::make_screen_zoom({zoom}), r.patches,
                                    select, r.stamps);
}

}  // namespace

CaseResult reduce_project_layout_command(const Project& project, std::string_view project_id,
                                         const Reduction& r) {
    const CommandKind& kind = r.command.kind;
    switch (kind.kind()) {
        case Kind::ProjectTimelineLayoutUpdateForRange:
            TRY(layout_for_range(project, project_id,
                                 kind.as_project_timeline_layout_update_for_range(), r));
            break;
        case Kind::ProjectTimelineLayoutUpdateForSelection: {
            const auto& update = kind.as_project_timeline_layout_update_for_selection();
            update_layouts_for_selection(project, project_id, update.selection, update.layout,
                                         r.patches);
            break;
        }
        case Kind::ProjectTimelineScreenZoomCreateForRange: {
            const auto& create = kind.as_project_timeline_screen_zoom_create_for_range();
            const ResolvedProjectTimeline timeline = TRY(resolve_project_timeline(project));
            TRY(zoom_for_range(project, project_id, timeline, create.range, create.screen_zoom,
                               true, r));
            break;
        }
        case Kind::ProjectTimelineScreenZoomUpdateForSelection: {
            const auto& update = kind.as_project_timeline_screen_zoom_update_for_selection();
            update_screen_zooms_for_selection(project, project_id, update.selection,
                                              update.screen_zoom, r.patches);
            break;
        }
        case Kind::ProjectTimelineScreenZoomApplyHints: {
            // Every hint is placed against the unchanged project, and none selects its zoom.
            const auto& hints = kind.as_project_timeline_screen_zoom_apply_hints().hints;
            if (hints.empty()) break;
            const ResolvedProjectTimeline timeline = TRY(resolve_project_timeline(project));
            for (const ScreenZoomHint& hint : hints)
                TRY(zoom_for_range(project, project_id, timeline, hint.range, hint.screen_zoom,
                                   false, r));
            break;
        }
        default:
            break;
    }
    return CaseEnd::HandOn;
}

}  // namespace velmora::reducer
