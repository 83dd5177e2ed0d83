#include "shared.hpp"
#include "velmora/timeline_ops/ops.hpp"

namespace velmora::timeline_ops {

std::vector<TimelineOpChange> split(const std::vector<std::string_view>& segment_ids,
                                    const TimelineOpSegmentMap& segments, Ticks time,
                                    store::Stamps& stamps) {
    std::vector<TimelineOpChange> out;
    for (const auto& [id, entry] : segments) {
        if (!detail::listed(segment_ids, id)) continue;
        if (!(entry.start < time && time < entry.end())) continue;
        const Ticks d = store::sub_ticks(time, entry.start);
        TimelineOpSegment first = entry;
        first.duration = d;
        TimelineOpSegment second = duplicate_timeline_op_segment(entry, stamps);
        second.start = time;
        second.duration = store::sub_ticks(entry.duration, d);
        if (entry.is_clip) second.clip_start = store::add_ticks(entry.clip_start, d);
        out.push_back({TimelineOpChange::Kind::Update, std::move(first)});
        out.push_back({TimelineOpChange::Kind::Create, std::move(second)});
    }
    return out;
}

}  // namespace velmora::timeline_ops
