#include "velmora/timeline_ops/model.hpp"

#include "velmora/store/clip_ref.hpp"
#include "velmora/store/lookup.hpp"

namespace velmora::timeline_ops {

using store::round_to_ten_thousandths;

OpSegmentId OpSegmentId::borrowed(std::string_view text) {
    OpSegmentId id;
    id.view_ = text;
    return id;
}

OpSegmentId OpSegmentId::owned(std::string text) {
    OpSegmentId id;
    id.owned_ = std::make_shared<const std::string>(std::move(text));
    id.view_ = *id.owned_;
    return id;
}

namespace {

using store::clip_ref;
using store::ClipRef;

std::optional<Ticks> clip_duration(const store::Project& project, const ClipRef& ref) {
    const store::Clip* clip = store::find_clip(project, *ref.scene_id, *ref.take_id, *ref.clip_id);
    if (clip == nullptr) return std::nullopt;
    if (clip->duration) return round_to_ten_thousandths(*clip->duration);
    const store::Media* media = store::find_media(project, clip->media);
    if (media == nullptr || !media->duration) return std::nullopt;
    return round_to_ten_thousandths(*media->duration);
}

}  // namespace

TimelineOpSegmentMap build_timeline_op_segments(const store::Project& project,
                                                const store::ResolvedProjectTimeline& timeline,
                                                const store::Scene& scene) {
    TimelineOpSegmentMap out;
    out.reserve(scene.timeline.segments.size());
    for (const auto& [id, segment] : scene.timeline.segments) {
        TimelineOpSegment record;
        if (const auto ref = clip_ref(segment.kind)) {
            record.is_clip = true;
            record.clip_start = round_to_ten_thousandths(ref->clip_start);
            record.clip_duration = clip_duration(project, *ref);
        }
        record.id = OpSegmentId::borrowed(id);
        record.segment = &segment;
        record.start = round_to_ten_thousandths(segment.start);
        record.duration = round_to_ten_thousandths(segment.duration);
        record.track = timeline.track_number(id);
        out.insert(id, std::move(record));
    }
    return out;
}

TimelineOpSegment duplicate_timeline_op_segment(const TimelineOpSegment& segment,
                                                store::Stamps& stamps) {
    TimelineOpSegment copy = segment;
    copy.id = OpSegmentId::owned(stamps.new_uuid_v4());
    return copy;
}

TimelineOpChange timeline_op_edit_to_change(const TimelineOpEdit& edit) {
    switch (edit.kind) {
        case TimelineOpEdit::Kind::Created:
            return {TimelineOpChange::Kind::Create, edit.segment};
        case TimelineOpEdit::Kind::Updated:
            return {TimelineOpChange::Kind::Update, edit.segment};
        case TimelineOpEdit::Kind::Removed:
            break;
    }
    return {TimelineOpChange::Kind::Remove, edit.segment};
}

TimelineOpSegmentMap apply_timeline_op_changes(const TimelineOpSegmentMap& segments,
                                               const std::vector<TimelineOpChange>& changes) {
    TimelineOpSegmentMap out = segments;
    for (const TimelineOpChange& change : changes) {
        if (change.kind == TimelineOpChange::Kind::Remove) {
            out.remove(change.segment.id.text());
        } else {
            out.insert(std::string(change.segment.id.text()), change.segment);
        }
    }
    return out;
}

std::vector<std::string_view> selection_segment_ids(
    const std::vector<store::TimelineSelection>& selection) {
    std::vector<std::string_view> ids;
    ids.reserve(selection.size());
    for (const auto& entry : selection) ids.push_back(entry.segment_id);
    return ids;
}

}  // namespace velmora::timeline_ops
