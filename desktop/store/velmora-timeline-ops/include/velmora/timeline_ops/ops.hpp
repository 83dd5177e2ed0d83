#pragma once

// The timeline operations on one scene. Times are scene-relative ticks; `segment_ids` limits an
// operation to those segments (empty: every segment of the map). Each returns the changes for
// the change applier and never fails.

#include <string_view>
#include <vector>

#include "velmora/timeline_ops/model.hpp"

namespace velmora::timeline_ops {

// Cuts every segment that holds `time` strictly inside into two parts meeting there: the first
// keeps its id, the second is a new segment (Update, Create per split segment).
std::vector<TimelineOpChange> split(const std::vector<std::string_view>& segment_ids,
                                    const TimelineOpSegmentMap& segments, Ticks time,
                                    store::Stamps& stamps);

// Moves the left edges (at `end`) or right edges (at `start`) of the segments touching that edge
// outward, all by one amount: the range's length as far as every moving clip allows. With
// `shift`, what follows on their tracks (and their groups' members) moves along. An amount that
// comes to nothing or less gives no change.
std::vector<TimelineOpChange> extend_range(const std::vector<std::string_view>& segment_ids,
                                           const TimelineOpSegmentMap& segments, Ticks start,
                                           Ticks end, bool left, bool shift);

// Removes [start, end) from the segments: inside ones go, overlapping ones are trimmed,
// spanning ones split around it. With `collapse` the range is closed as well. A range that ends
// where it starts, or before, changes nothing.
std::vector<TimelineOpChange> cut_range(const std::vector<std::string_view>& segment_ids,
                                        const TimelineOpSegmentMap& segments, Ticks start,
                                        Ticks end, bool collapse, store::Stamps& stamps);

}  // namespace velmora::timeline_ops
