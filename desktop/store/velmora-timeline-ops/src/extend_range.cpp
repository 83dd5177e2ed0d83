#include <algorithm>
#include <unordered_set>

#include "shared.hpp"
#include "velmora/timeline_ops/ops.hpp"

namespace velmora::timeline_ops {

using store::add_ticks;
using store::sub_ticks;

namespace {

constexpr std::string_view extend_target = "velmora_timeline_ops::ops::extend_range";

bool touches(const TimelineOpSegment& e, Ticks start, Ticks end, bool left) {
    if (left) return e.start <= end && end < e.end();
    return e.start < start && start <= e.end();
}

// How far a moving edge can go inside its clip: a left edge back to the clip's start, a right
// edge up to the clip's end (when its length is known).
Ticks room(const TimelineOpSegment& e, bool left) {
    Ticks cap = std::numeric_limits<Ticks>::max();
    if (left) {
        if (e.is_clip) cap = e.clip_start;
    } else if (e.clip_duration) {
        cap = sub_ticks(sub_ticks(*e.clip_duration, e.clip_start), e.duration);
    }
    return cap;
}

}  // namespace

std::vector<TimelineOpChange> extend_range(const std::vector<std::string_view>& segment_ids,
                                           const TimelineOpSegmentMap& segments, Ticks start,
                                           Ticks end, bool left, bool shift) {
    const Ticks anchor = left ? end : start;
    Ticks amount = sub_ticks(end, start);
    detail::GroupMembers groups;
    std::vector<const TimelineOpSegment*> extended;
    for (const auto& [id, entry] : segments) {
        detail::add_group_member(groups, entry);
        if (!touches(entry, start, end, left) || !detail::listed(segment_ids, id)) continue;
        amount = std::min(amount, room(entry, left));
        extended.push_back(&entry);
    }
    // An untrim only ever lengthens.
    if (amount <= 0) return {};

    std::vector<TimelineOpChange> out;
    std::map<std::uint32_t, Ticks> track_amounts;
    std::unordered_set<std::string_view> moving;
    for (const TimelineOpSegment* e : extended) {
        TimelineOpSegment after = *e;
        if (left) {
            after.start = sub_ticks(e->start, amount);
            after.duration = add_ticks(e->duration, amount);
            after.clip_start = sub_ticks(e->clip_start, amount);
        } else {
            after.duration = add_ticks(e->duration, amount);
        }
        out.push_back({TimelineOpChange::Kind::Update, std::move(after)});
        if (shift) {
            Ticks& sum = track_amounts[e->track];
            sum = add_ticks(sum, amount);
            moving.insert(e->id.text());
        }
    }
    if (!shift) return out;

    const TimelineOpSegmentMap after_state = apply_timeline_op_changes(segments, out);
    detail::ShiftMap shifts;
    for (const auto& [track, entries] : detail::by_track_and_start(after_state)) {
        const auto amount_of_track = track_amounts.find(track);
        if (amount_of_track == track_amounts.end()) continue;
        const Ticks offset = amount_of_track->second;
        if (left) {
            for (const TimelineOpSegment* e : entries) {
                if (moving.contains(e->id.text())) shifts.insert(std::string(e->id.text()), offset);
            }
        }
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            const TimelineOpSegment* e = *it;
            if (moving.contains(e->id.text())) continue;
            if (e->start < anchor) break;
            shifts.insert(std::string(e->id.text()), offset);
        }
    }
    // Group members move along whatever their start.
    detail::shift_group_members(shifts, after_state, groups,
                                [](const TimelineOpSegment&) { return true; });
    for (TimelineOpChange& change : out) {
        if (const Ticks* offset = shifts.get(change.segment.id.text())) {
            change.segment.start = add_ticks(change.segment.start, *offset);
            shifts.remove(change.segment.id.text());
        }
    }
    detail::move_remaining(shifts, segments, extend_target, "extend_range",
                           [&](const TimelineOpSegment&, TimelineOpSegment moved) {
                               out.push_back({TimelineOpChange::Kind::Update, std::move(moved)});
                           });
    return out;
}

}  // namespace velmora::timeline_ops
