#include <algorithm>
#include <set>

#include "shared.hpp"
#include "velmora/interval_utils/interval_utils.hpp"
#include "velmora/timeline_ops/ops.hpp"

namespace velmora::timeline_ops {

using store::add_ticks;
using store::sub_ticks;

namespace {

constexpr std::string_view cut_target = "velmora_timeline_ops::ops::cut_range";

bool is_layout_or_zoom(const TimelineOpSegment& e) {
    return e.segment != nullptr &&
           (e.segment->kind.is_layout() || e.segment->kind.is_screen_zoom());
}

// The edits of one overlapping entry (s < E and e > S).
void classify(const TimelineOpSegment& entry, Ticks S, Ticks E, bool collapse,
              store::Stamps& stamps, std::vector<TimelineOpEdit>& edits) {
    using K = TimelineOpEdit::Kind;
    const Ticks s = entry.start;
    const Ticks e = entry.end();
    if (s >= S && e <= E) {
        edits.push_back({K::Removed, std::nullopt, entry});
        return;
    }
    TimelineOpSegment after = entry;
    if (s >= S) {  // head cut
        after.start = E;
        after.duration = sub_ticks(e, E);
        after.clip_start = add_ticks(entry.clip_start, sub_ticks(E, s));
        edits.push_back({K::Updated, entry, std::move(after)});
        return;
    }
    if (e <= E) {  // tail cut
        after.duration = sub_ticks(S, s);
        edits.push_back({K::Updated, entry, std::move(after)});
        return;
    }
    // Spanning. A layout or zoom closing over the range just gets shorter.
    if (collapse && is_layout_or_zoom(entry)) {
        after.duration = sub_ticks(entry.duration, sub_ticks(E, S));
        edits.push_back({K::Updated, entry, std::move(after)});
        return;
    }
    after.duration = sub_ticks(S, s);
    edits.push_back({K::Updated, entry, std::move(after)});
    TimelineOpSegment rest = duplicate_timeline_op_segment(entry, stamps);
    rest.start = E;
    rest.duration = sub_ticks(e, E);
    if (entry.is_clip) rest.clip_start = add_ticks(entry.clip_start, sub_ticks(E, s));
    edits.push_back({K::Created, std::nullopt, std::move(rest)});
}

std::vector<TimelineOpChange> to_changes(const std::vector<TimelineOpEdit>& edits) {
    std::vector<TimelineOpChange> out;
    out.reserve(edits.size());
    for (const TimelineOpEdit& edit : edits) out.push_back(timeline_op_edit_to_change(edit));
    return out;
}

// How far each track moves: what the edits took out, plus the empty time inside the range on
// the tracks that the cut is about.
std::map<std::uint32_t, Ticks> track_deltas(const std::vector<TimelineOpEdit>& edits,
                                            const TimelineOpSegmentMap& segments,
                                            const std::set<std::uint32_t>& tracks, Ticks S,
                                            Ticks E) {
    std::map<std::uint32_t, Ticks> deltas;
    for (const TimelineOpEdit& edit : edits) {
        Ticks& delta = deltas[edit.segment.track];
        switch (edit.kind) {
            case TimelineOpEdit::Kind::Created:
                delta = add_ticks(delta, edit.segment.duration);
                break;
            case TimelineOpEdit::Kind::Removed:
                delta = sub_ticks(delta, edit.segment.duration);
                break;
            case TimelineOpEdit::Kind::Updated:
                delta = add_ticks(delta, sub_ticks(edit.segment.duration, edit.before->duration));
                break;
        }
    }
    for (const auto& [track, entries] : detail::by_track_and_start(segments)) {
        if (!tracks.contains(track)) continue;
        std::vector<interval_utils::Range> ranges;
        ranges.reserve(entries.size());
        for (const TimelineOpSegment* e : entries) ranges.push_back({e->start, e->end()});
        Ticks& delta = deltas[track];
        for (const auto& gap :
             interval_utils::mask_gaps_in_range(interval_utils::mask_ranges(ranges), S, E)) {
            delta = sub_ticks(delta, sub_ticks(gap.end, gap.start));
        }
    }
    return deltas;
}

}  // namespace

std::vector<TimelineOpChange> cut_range(const std::vector<std::string_view>& segment_ids,
                                        const TimelineOpSegmentMap& segments, Ticks start,
                                        Ticks end, bool collapse, store::Stamps& stamps) {
    const Ticks S = std::max<Ticks>(start, 0);
    const Ticks E = end;
    // An empty range has nothing to cut, and a reversed one would make negative lengths.
    if (E <= S) return {};

    std::set<std::uint32_t> tracks;
    for (const auto& [id, entry] : segments) {
        if (segment_ids.empty() || detail::listed(segment_ids, id)) tracks.insert(entry.track);
    }
    if (tracks.empty()) return {};

    detail::GroupMembers groups;
    std::vector<TimelineOpEdit> edits;
    for (const auto& [id, entry] : segments) {
        detail::add_group_member(groups, entry);
        if (!detail::listed(segment_ids, id)) continue;
        if (entry.start >= E || entry.end() <= S) continue;
        classify(entry, S, E, collapse, stamps, edits);
    }
    if (!collapse) return to_changes(edits);

    const auto deltas = track_deltas(edits, segments, tracks, S, E);
    const TimelineOpSegmentMap after_state = apply_timeline_op_changes(segments, to_changes(edits));
    detail::ShiftMap shifts;
    for (const auto& [track, entries] : detail::by_track_and_start(after_state)) {
        const auto delta = deltas.find(track);
        if (delta == deltas.end()) continue;
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            if ((*it)->start < S) break;
            shifts.insert(std::string((*it)->id.text()), delta->second);
        }
    }
    // Members that start before the range stay; a member the cut removed stays removed.
    detail::shift_group_members(shifts, after_state, groups, [&](const TimelineOpSegment& m) {
        return m.start >= S && after_state.contains(m.id.text());
    });
    for (TimelineOpEdit& edit : edits) {
        if (edit.kind == TimelineOpEdit::Kind::Removed) continue;
        if (const Ticks* offset = shifts.get(edit.segment.id.text())) {
            edit.segment.start = add_ticks(edit.segment.start, *offset);
            shifts.remove(edit.segment.id.text());
        }
    }
    detail::move_remaining(
        shifts, segments, cut_target, "cut_range",
        [&](const TimelineOpSegment& before, TimelineOpSegment moved) {
            edits.push_back({TimelineOpEdit::Kind::Updated, before, std::move(moved)});
        });
    return to_changes(edits);
}

}  // namespace velmora::timeline_ops
