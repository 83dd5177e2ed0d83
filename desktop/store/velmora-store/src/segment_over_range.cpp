#include <variant>

#include "velmora/interval_utils/interval_utils.hpp"
#include "velmora/log/log.hpp"
#include "velmora/store/patch.hpp"
#include "velmora/store/timeline_edits.hpp"

namespace velmora::store {

namespace {

constexpr std::string_view project_target = "velmora_store::store::project";

struct PlacedSpan {
    Ticks start;
    Ticks end;
    const SceneTimelineSegment* segment;
};

PlacedSpan span_of(const SceneLayoutSegment& item) {
    return {item.absolute_start_time, item.absolute_end_time, item.model};
}
PlacedSpan span_of(const AbsoluteSegment& item) {
    return {item.absolute_start_time, item.absolute_end_time, item.segment};
}

double seconds(Ticks ticks) {
    return ticks_to_seconds(ticks);
}

// Changes one scene's segments by their outcomes; amounts come from the placed spans.
void trim_scene(const Scene& scene, std::string_view project_id,
                const ::velmora::model::IdMap<interval_utils::RangeOverlap>& outcomes,
                std::vector<GenericPatch>& patches, Stamps& stamps) {
    auto patch = open_scene_timeline_patch(scene.timeline,
                                           scene_timeline_scope(scene_scope(project_id, scene.id)));
    for (const auto& [id, segment] : scene.timeline.segments) {
        const auto* outcome = outcomes.get(id);
        if (outcome == nullptr) continue;
        SceneTimelineSegment copy = segment;
        if (std::holds_alternative<interval_utils::Contained>(*outcome)) {
            patch.patch_remove_scene_timeline_segment(id);
            continue;
        }
        if (const auto* head = std::get_if<interval_utils::CoversStart>(outcome)) {
            copy.start += seconds(head->length);
            copy.duration -= seconds(head->length);
        } else if (const auto* tail = std::get_if<interval_utils::CoversEnd>(outcome)) {
            copy.duration -= seconds(tail->length);
        } else {
            const auto& split = std::get<interval_utils::Splits>(*outcome);
            SceneTimelineSegment rest = segment;
            rest.id = stamps.new_uuid_v4();
            rest.start = segment.start + segment.duration - seconds(split.after);
            rest.duration = seconds(split.after);
            copy.duration = seconds(split.before);
            patch.patch_insert_scene_timeline_segment(id, std::move(copy));
            patch.patch_insert_scene_timeline_segment(rest.id, std::move(rest));
            continue;
        }
        patch.patch_insert_scene_timeline_segment(id, std::move(copy));
    }
    patch.commit_scene_timeline_patch(patches);
}

template <typename Item>
Status over_range(const Project& project, std::string_view project_id,
                  const std::vector<Item>& placed, const TimelineRange& range,
                  const std::optional<SceneTimelineSegmentKind>& new_kind,
                  std::vector<GenericPatch>& patches, bool select, Stamps& stamps) {
    auto resolved = resolve_project_timeline(project);
    if (!resolved.ok()) return std::move(resolved).error();
    const ResolvedProjectTimeline& timeline = resolved.value();
    auto ticks = absolute_range_ticks(timeline, range);
    if (!ticks.ok()) return std::move(ticks).error();
    auto [S, E] = ticks.value();
    // A reversed range would give the new segment a negative length.
    if (E < S) return ok();

    if (S == E) {
        const Item* holder = nullptr;
        for (const Item& item : placed) {
            const PlacedSpan span = span_of(item);
            if (span.start <= S && span.end >= S) {
                holder = &item;
                break;
            }
        }
        if (holder == nullptr) {
            log::error(project_target, "No segment found at time: {}", tick_debug_text(S));
            return ok();
        }
        S = span_of(*holder).start;
        E = span_of(*holder).end;
    }

    ::velmora::model::IdMap<interval_utils::RangeOverlap> outcomes;
    for (const Item& item : placed) {
        const PlacedSpan span = span_of(item);
        if (span.segment == nullptr || !(span.start < E && span.end > S)) continue;
        if (auto outcome = interval_utils::check_overlap_range(span.start, span.end, S, E)) {
            outcomes.insert(span.segment->id, *outcome);
        }
    }
    if (!outcomes.empty()) {
        for (const auto& [scene_id, scene] : project.scenes) {
            trim_scene(scene, project_id, outcomes, patches, stamps);
        }
    }
    if (!new_kind) return ok();

    const Ticks t = round_to_ten_thousandths(seconds(S));
    const ResolvedScene* target = nullptr;
    for (const ResolvedScene& placed_scene : timeline.scenes) {
        if (placed_scene.start <= t && t < placed_scene.end) {
            target = &placed_scene;
            break;
        }
    }
    if (target == nullptr) {
        log::error(project_target, "No scene found in position to update segment: {}",
                   tick_debug_text(S));
        return ok();
    }
    auto now = stamps.now_unix_seconds();
    if (!now.ok()) return std::move(now).error();
    SceneTimelineSegment segment;
    segment.id = stamps.new_uuid_v4();
    segment.start = seconds(sub_ticks(t, target->start));
    segment.duration = seconds(sub_ticks(E, S));
    segment.kind = *new_kind;
    segment.edited = true;
    segment.order = 0;
    segment.created_at = now.value();
    const Scene& scene = *target->scene;
    const std::string new_id = segment.id;
    auto insert = open_scene_timeline_patch(
        scene.timeline, scene_timeline_scope(scene_scope(project_id, scene.id)));
    insert.patch_insert_scene_timeline_segment(new_id, std::move(segment));
    insert.commit_scene_timeline_patch(patches);

    if (select) {
        auto selection = open_project_patch(project, ProjectScope{std::string(project_id)});
        selection.patch_set_timeline_selection({TimelineSelection{scene.id, new_id}});
        selection.commit_project_patch(patches);
    }
    return ok();
}

}  // namespace

Status apply_segment_over_range(const Project& project, std::string_view project_id,
                                const std::vector<SceneLayoutSegment>& placed,
                                const TimelineRange& range,
                                const std::optional<SceneTimelineSegmentKind>& new_kind,
                                std::vector<GenericPatch>& patches, bool select, Stamps& stamps) {
    return over_range(project, project_id, placed, range, new_kind, patches, select, stamps);
}

Status apply_segment_over_range(const Project& project, std::string_view project_id,
                                const std::vector<AbsoluteSegment>& placed,
                                const TimelineRange& range,
                                const std::optional<SceneTimelineSegmentKind>& new_kind,
                                std::vector<GenericPatch>& patches, bool select, Stamps& stamps) {
    return over_range(project, project_id, placed, range, new_kind, patches, select, stamps);
}

}  // namespace velmora::store
