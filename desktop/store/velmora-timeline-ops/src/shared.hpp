#pragma once

// Pieces the operations share: the selection test, group members and moving what follows.

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "velmora/log/log.hpp"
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

// Gives every member of the groups of the shifted segments (as `after_state` holds them) that
// `eligible` accepts and that has no offset yet the offset of the segment that pulls it in;
// members added here pull in no further groups.
template <typename Eligible>
void shift_group_members(ShiftMap& shifts, const TimelineOpSegmentMap& after_state,
                         const GroupMembers& groups, Eligible eligible) {
    const ShiftMap shifted = shifts;
    for (const auto& [id, offset] : shifted) {
        const TimelineOpSegment* e = after_state.get(id);
        if (e == nullptr || e->segment == nullptr || !e->segment->group) continue;
        const auto* members = groups.get(*e->segment->group);
        if (members == nullptr) continue;
        for (const TimelineOpSegment* member : *members) {
            const std::string_view member_id = member->id.text();
            if (!shifts.contains(member_id) && eligible(*member)) {
                shifts.insert(std::string(member_id), offset);
            }
        }
    }
}

// For every id left in the shift map, in its order, `emit(before, after)` with the input
// segment and that segment moved by its offset; an id the input does not hold is logged.
template <typename Emit>
void move_remaining(const ShiftMap& shifts, const TimelineOpSegmentMap& segments,
                    std::string_view target, std::string_view operation, Emit emit) {
    for (const auto& [id, offset] : shifts) {
        const TimelineOpSegment* e = segments.get(id);
        if (e == nullptr) {
            log::error(target, "Segment not found: {} in {}", id, operation);
            continue;
        }
        TimelineOpSegment moved = *e;
        moved.start = store::add_ticks(e->start, offset);
        emit(*e, std::move(moved));
    }
}

}  // namespace velmora::timeline_ops::detail
