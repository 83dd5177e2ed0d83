#pragma once

// Pieces the operations share: the selection test, group members and moving what follows.

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "velmora/timeline_ops/model.hpp"

namespace velmora::timeline_ops::detail {

inline bool listed(const std::vector<std::string_view>& ids, std::string_view id) {
    return ids.empty() || std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Members of every group of the scene, in map order.
using GroupMembers = ::velmora::model::IdMap<std::vector<const TimelineOpSegment*>>;
inline void add_group_member(GroupMembers& groups, const TimelineOpSegment& entry) {
    if (entry.segment == nullptr || !entry.segment->group) return;
    const std::string& group = *entry.segment->group;
    if (auto* members = groups.get(group)) {
        members->push_back(&entry);
    } else {
        groups.insert(group, {&entry});
    }
}

// A map's records by track (tracks ascending), each track's records sorted by start (stable).
inline std::map<std::uint32_t, std::vector<const TimelineOpSegment*>> by_track_and_start(
    const TimelineOpSegmentMap& segments) {
    std::map<std::uint32_t, std::vector<const TimelineOpSegment*>> out;
    for (const auto& [id, entry] : segments) out[entry.track].push_back(&entry);
    for (auto& [track, entries] : out) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto* a, const auto* b) { return a->start < b->start; });
    }
    return out;
}

// Offsets by segment id, in the order first met.
using ShiftMap = ::velmora::model::IdMap<Ticks>;

}  // namespace velmora::timeline_ops::detail
