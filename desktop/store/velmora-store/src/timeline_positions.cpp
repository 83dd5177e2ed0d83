#include <algorithm>

#include "velmora/store/timeline.hpp"

namespace velmora::store {

namespace {

const ResolvedScene* find_placed_scene(const ResolvedProjectTimeline& timeline,
                                       std::string_view scene_id) {
    for (const ResolvedScene& placed : timeline.scenes) {
        if (placed.scene->id == scene_id) return &placed;
    }
    return nullptr;
}

Error scene_not_found(const std::string& scene_id) {
    std::string message = "Scene not found ";
    ::velmora::model::DebugOut out(message);
    ::velmora::model::write_debug_text(out, scene_id);
    return Error(std::move(message));
}

bool within(Ticks t, const ResolvedScene& s, SpanBounds bounds) {
    switch (bounds) {
        case SpanBounds::IncludeStart:
            return s.start <= t && t < s.end;
        case SpanBounds::IncludeEnd:
            return s.start < t && t <= s.end;
        case SpanBounds::IncludeBoth:
            return s.start <= t && t <= s.end;
        case SpanBounds::IncludeNeither:
            return s.start < t && t < s.end;
    }
    return false;
}

}  // namespace

Result<Ticks> absolute_position_ticks(const ResolvedProjectTimeline& timeline,
                                      const TimelinePosition& position) {
    if (position.is_absolute()) {
        return std::min(round_to_ten_thousandths(position.as_absolute().project_time),
                        timeline.duration);
    }
    const auto& relative = position.as_relative();
    const ResolvedScene* placed = find_placed_scene(timeline, relative.scene_id);
    if (placed == nullptr) return scene_not_found(relative.scene_id);
    return std::min(add_ticks(placed->start, round_to_ten_thousandths(relative.scene_time)),
                    timeline.duration);
}

Result<TickRange> absolute_range_ticks(const ResolvedProjectTimeline& timeline,
                                       const TimelineRange& range) {
    auto start = absolute_position_ticks(timeline, range.start);
    if (!start.ok()) return std::move(start).error();
    auto end = absolute_position_ticks(timeline, range.end);
    if (!end.ok()) return std::move(end).error();
    return TickRange{start.value(), end.value()};
}

std::optional<LocatedPosition> locate_position(const ResolvedProjectTimeline& timeline,
                                               const TimelinePosition& position,
                                               SpanBounds bounds) {
    if (position.is_relative()) {
        const auto& relative = position.as_relative();
        const ResolvedScene* placed = find_placed_scene(timeline, relative.scene_id);
        if (placed == nullptr) return std::nullopt;
        return LocatedPosition{placed, round_to_ten_thousandths(relative.scene_time)};
    }
    const Ticks t = round_to_ten_thousandths(position.as_absolute().project_time);
    for (const ResolvedScene& placed : timeline.scenes) {
        if (within(t, placed, bounds)) return LocatedPosition{&placed, sub_ticks(t, placed.start)};
    }
    return std::nullopt;
}

}  // namespace velmora::store
