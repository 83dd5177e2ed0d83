#include "timeline_ranges.hpp"

namespace velmora::reducer {

Result<store::TimelineRange> ordered_range(const store::ResolvedProjectTimeline& timeline,
                                           const store::TimelineRange& range) {
    const store::TickRange ticks = TRY(store::absolute_range_ticks(timeline, range));
    store::TimelineRange out = range;
    if (ticks.end < ticks.start) std::swap(out.start, out.end);
    return out;
}

}  // namespace velmora::reducer
