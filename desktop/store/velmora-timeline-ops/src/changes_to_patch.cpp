#include "velmora/store/patch.hpp"
#include "velmora/timeline_ops/apply.hpp"

namespace velmora::timeline_ops {

namespace {

// Segments shorter than this are not worth keeping.
constexpr double shortest_segment_seconds = 0.001;

void set_clip_start(store::SceneTimelineSegmentKind& kind, double seconds) {
    if (kind.is_video_clip()) kind.as_video_clip().clip_start = seconds;
    if (kind.is_audio_clip()) kind.as_audio_clip().clip_start = seconds;
}

std::optional<std::string>* collapse_group_of(store::SceneTimelineSegmentKind& kind) {
    if (kind.is_video_clip()) return &kind.as_video_clip().collapse_group_id;
    if (kind.is_audio_clip()) return &kind.as_audio_clip().collapse_group_id;
    return nullptr;
}

// Old id → new id, one new random id per old one.
class Remap {
public:
    explicit Remap(store::Stamps& stamps) : stamps_(stamps) {}
    void apply(std::optional<std::string>& value) {
        if (!value) return;
        if (const std::string* known = table_.get(*value)) {
            *value = *known;
            return;
        }
        std::string fresh = stamps_.new_uuid_v4();
        table_.insert(*value, fresh);
        *value = std::move(fresh);
    }

private:
    store::Stamps& stamps_;
    ::velmora::model::IdMap<std::string> table_;
};

}  // namespace

Status timeline_op_changes_to_patch(std::string_view project_id, const store::Scene& scene,
                                    const std::vector<TimelineOpChange>& changes,
                                    std::vector<store::GenericPatch>& patches,
                                    store::Stamps& stamps) {
    auto patch = store::open_scene_timeline_patch(
        scene.timeline, store::scene_timeline_scope(store::scene_scope(project_id, scene.id)));
    Remap groups(stamps);
    Remap collapse_groups(stamps);
    for (const TimelineOpChange& change : changes) {
        const TimelineOpSegment& op = change.segment;
        const std::string id(op.id.text());
        if (change.kind == TimelineOpChange::Kind::Remove) {
            patch.patch_remove_scene_timeline_segment(id);
            continue;
        }
        const double duration = store::ticks_to_seconds(op.duration);
        if (duration < shortest_segment_seconds) {
            if (change.kind == TimelineOpChange::Kind::Update) {
                patch.patch_remove_scene_timeline_segment(id);
            }
            continue;
        }
        store::SceneTimelineSegment copy = *op.segment;
        copy.start = store::ticks_to_seconds(op.start);
        copy.duration = duration;
        if (op.is_clip) set_clip_start(copy.kind, store::ticks_to_seconds(op.clip_start));
        if (change.kind == TimelineOpChange::Kind::Create) {
            auto now = stamps.now_unix_seconds();
            if (!now.ok()) return std::move(now).error();
            copy.id = id;
            copy.created_at = now.value();
            groups.apply(copy.group);
            if (auto* collapse_group = collapse_group_of(copy.kind)) {
                collapse_groups.apply(*collapse_group);
            }
        }
        patch.patch_insert_scene_timeline_segment(id, std::move(copy));
    }
    patch.commit_scene_timeline_patch(patches);
    return ok();
}

}  // namespace velmora::timeline_ops
