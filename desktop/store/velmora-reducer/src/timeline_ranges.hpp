#pragma once
// Ranges as the timeline edits take them.

#include "velmora/base/result.hpp"
#include "velmora/store/timeline.hpp"

namespace velmora::reducer {

// The range with its two positions swapped when its end comes before its start: the same span,
// so that no edit stores a negative duration. A relative position of a missing scene fails.
Result<store::TimelineRange> ordered_range(const store::ResolvedProjectTimeline& timeline,
                                           const store::TimelineRange& range);

}  // namespace velmora::reducer
