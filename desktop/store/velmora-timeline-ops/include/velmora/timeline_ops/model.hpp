#pragma once

// What the timeline operations (split, extend a range, cut a range) share: the working record
// of one segment of a scene in whole ticks, the per-scene map of those records, and the changes
// the operations return. The operations never touch the store: the change applier turns their
// changes into a patch of the scene.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/model/model.hpp"
#include "velmora/store/model/project.hpp"
#include "velmora/store/stamps.hpp"
#include "velmora/store/ticks.hpp"
#include "velmora/store/timeline.hpp"

namespace velmora::timeline_ops {

using store::Ticks;

// A segment id: a view of the scene's own key text for an existing segment, or an owned text
// for a segment an operation made (shared by copies, never changed).
class OpSegmentId {
public:
    OpSegmentId() = default;
    static OpSegmentId borrowed(std::string_view text);
    static OpSegmentId owned(std::string text);
    std::string_view text() const { return view_; }
    bool is_owned() const { return owned_ != nullptr; }

private:
    std::string_view view_;
    std::shared_ptr<const std::string> owned_;
};

struct TimelineOpSegment {
    bool is_clip = false;
    Ticks clip_start = 0;                // meaningful only for clips
    std::optional<Ticks> clip_duration;  // the clip's available length, when known
    OpSegmentId id;
    // The store segment this record stands for; a new part keeps its source's.
    const store::SceneTimelineSegment* segment = nullptr;
    Ticks start = 0;
    Ticks duration = 0;
    std::uint32_t track = 0;  // from the resolved timeline, 0 when it gives none

    Ticks end() const { return store::add_ticks(start, duration); }
};

// One scene's records by id, in the order of the scene's segment map.
using TimelineOpSegmentMap = ::velmora::model::IdMap<TimelineOpSegment>;

struct TimelineOpChange {
    enum class Kind : std::uint8_t { Create, Update, Remove };
    Kind kind = Kind::Update;
    TimelineOpSegment segment;
};

// A change kept with the state before it (`before` only for `Updated`).
struct TimelineOpEdit {
    enum class Kind : std::uint8_t { Created, Updated, Removed };
    Kind kind = Kind::Updated;
    std::optional<TimelineOpSegment> before;
    TimelineOpSegment segment;  // the created, updated (after) or removed record
};

// The map of one scene: ticks of start, duration and clip start, the clip's duration (the
// clip's own, else its media's), the track number from the resolved timeline.
TimelineOpSegmentMap build_timeline_op_segments(const store::Project& project,
                                                const store::ResolvedProjectTimeline& timeline,
                                                const store::Scene& scene);

// A field-for-field copy under a new random id.
TimelineOpSegment duplicate_timeline_op_segment(const TimelineOpSegment& segment,
                                                store::Stamps& stamps);

TimelineOpChange timeline_op_edit_to_change(const TimelineOpEdit& edit);

// A copy of the map with the changes applied in order (a removal of an unknown id does nothing;
// creates and updates insert, replacing an entry of the same id).
TimelineOpSegmentMap apply_timeline_op_changes(const TimelineOpSegmentMap& segments,
                                               const std::vector<TimelineOpChange>& changes);

// The segment ids of a selection, in order (its scene ids are not consulted).
std::vector<std::string_view> selection_segment_ids(
    const std::vector<store::TimelineSelection>& selection);

}  // namespace velmora::timeline_ops
