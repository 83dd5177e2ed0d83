#pragma once

// Project-level timeline edits that produce patches: placing a layout or zoom segment over an
// absolute range (making room among the segments of its family), widening selections to groups
// and to the layouts and zooms that travel with selected clips, and updating the layouts and
// zooms a selection names. None changes the store; every one reads the project as it stands.

#include <optional>
#include <string_view>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/store/model/command_payloads.hpp"
#include "velmora/store/model/patches.hpp"
#include "velmora/store/model/project.hpp"
#include "velmora/store/stamps.hpp"
#include "velmora/store/timeline.hpp"

namespace velmora::store {

// Clears the range of the family's segments (removing, shortening or splitting each one that a
// placed item stands for) and, with a new kind, places one new segment over the range in the
// scene where it starts, optionally selecting it alone. A point range takes the span of the
// first placed item holding it. Placed items come from a resolution of this same project: the
// layout family takes its `layouts`, the zoom family its `screen_zooms`. A range that ends
// before it starts changes nothing. Fails with the resolution's or range's error, or the clock's
// when stamping the new segment (the trimming patches then stay appended).
Status apply_segment_over_range(const Project& project, std::string_view project_id,
                                const std::vector<SceneLayoutSegment>& placed,
                                const TimelineRange& range,
                                const std::optional<SceneTimelineSegmentKind>& new_kind,
                                std::vector<GenericPatch>& patches, bool select, Stamps& stamps);
Status apply_segment_over_range(const Project& project, std::string_view project_id,
                                const std::vector<AbsoluteSegment>& placed,
                                const TimelineRange& range,
                                const std::optional<SceneTimelineSegmentKind>& new_kind,
                                std::vector<GenericPatch>& patches, bool select, Stamps& stamps);

// The selection followed by every other member of each group that a selected segment belongs
// to (each once).
std::vector<TimelineSelection> expand_selection_to_groups(
    const Project& project, const std::vector<TimelineSelection>& selection);

// The selection followed by the layout segments overlapping a selected video clip and, when a
// screen clip is selected, the zoom segments overlapping a selected clip (segment ids compared
// only).
std::vector<TimelineSelection> expand_selection_to_overlaps(
    const ResolvedProjectTimeline& timeline, const std::vector<TimelineSelection>& selection);

// Whether some group of the scene is selected in part only.
bool has_partially_selected_group(const Scene& scene,
                                  const std::vector<TimelineSelection>& selection);

// Sets the layout kind of every selected layout segment (a reset wins over a value).
void update_layouts_for_selection(const Project& project, std::string_view project_id,
                                  const std::vector<TimelineSelection>& selection,
                                  const LayoutUpdate& update, std::vector<GenericPatch>& patches);
// Sets the zoom factor and focus point of every selected zoom segment (resets win).
void update_screen_zooms_for_selection(const Project& project, std::string_view project_id,
                                       const std::vector<TimelineSelection>& selection,
                                       const ScreenZoomUpdate& update,
                                       std::vector<GenericPatch>& patches);

}  // namespace velmora::store
