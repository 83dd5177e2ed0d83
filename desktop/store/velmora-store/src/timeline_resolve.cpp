#include <algorithm>
#include <array>
#include <cmath>

#include "velmora/id_map/fx_hash.hpp"
#include "velmora/interval_utils/interval_utils.hpp"
#include "velmora/log/log.hpp"
#include "velmora/store/ordering.hpp"
#include "velmora/store/timeline.hpp"

namespace velmora::interval_utils {

template <>
struct SegmentTraits<::velmora::store::AbsoluteLayoutSegment> {
    using S = ::velmora::store::AbsoluteLayoutSegment;
    static std::int64_t start(const S& s) { return s.absolute_start_time; }
    static std::int64_t end(const S& s) { return s.absolute_end_time; }
    static S with_range(const S& s, std::int64_t start, std::int64_t end) {
        return ::velmora::store::absolute_layout_segment_with_range(s, start, end);
    }
};

}  // namespace velmora::interval_utils

namespace velmora::store {

namespace {

constexpr std::string_view resolve_target = "velmora_store::store::project::timeline::resolve";

// A scene without clips still takes this long, so that it can be seen and recorded into.
constexpr double empty_scene_seconds = 3.0;
// Layout spans this short (or shorter) are absorbed by the span before them.
constexpr double shortest_layout_seconds = 0.2;

double scene_length_seconds(const Scene& scene) {
    bool has_clip = false;
    double length = 0.0;
    for (const auto& [id, segment] : scene.timeline.segments) {
        if (!segment.kind.is_video_clip() && !segment.kind.is_audio_clip()) continue;
        has_clip = true;
        const double end = segment.start + segment.duration;
        if (!std::isnan(end) && end > length) length = end;
    }
    return has_clip ? length : empty_scene_seconds;
}

std::optional<VideoContentKind> content_kind_of_video(const SceneTimelineSegment& segment) {
    return segment.kind.as_video_clip().content_kind;
}
std::optional<AudioContentKind> content_kind_of_audio(const SceneTimelineSegment& segment) {
    return segment.kind.as_audio_clip().content_kind;
}

// The tracks of every content kind while clips are placed: slot 0 holds clips without a
// content kind, slot i + 1 the kind of value i. A slot is a key of the result once used.
template <typename Kind, std::size_t Slots>
struct TrackSlots {
    std::array<std::vector<TimelineTrack>, Slots> tracks;
    std::array<bool, Slots> used{};
    // Where the current scene's entries begin on each track of each slot.
    std::array<std::vector<std::size_t>, Slots> scene_begin;

    static std::size_t slot_of(const std::optional<Kind>& kind) {
        return kind ? static_cast<std::size_t>(*kind) + 1 : 0;
    }

    void begin_scene() {
        for (std::size_t s = 0; s < Slots; ++s) {
            scene_begin[s].clear();
            for (const auto& track : tracks[s]) scene_begin[s].push_back(track.size());
        }
    }

    // Earlier scenes' entries end by their scene's end, so only a clip that starts before the
    // current scene can meet them; otherwise the current scene's entries are all there is to
    // check.
    void place(const ResolvedScene& placed, const SceneTimelineSegment& segment,
               const std::optional<Kind>& kind) {
        const Ticks a = add_ticks(placed.start, round_to_ten_thousandths(segment.start));
        const Ticks b =
            std::min(add_ticks(a, round_to_ten_thousandths(segment.duration)), placed.end);
        const std::size_t slot = slot_of(kind);
        used[slot] = true;
        auto& slot_tracks = tracks[slot];
        for (std::size_t k = 0; k < max_tracks_per_content_kind; ++k) {
            if (k == slot_tracks.size()) slot_tracks.emplace_back();
            TimelineTrack& track = slot_tracks[k];
            std::size_t first = 0;
            if (a >= placed.start && k < scene_begin[slot].size()) first = scene_begin[slot][k];
            const bool overlaps =
                std::any_of(track.begin() + static_cast<std::ptrdiff_t>(first), track.end(),
                            [&](const AbsoluteSegment& e) {
                                return e.absolute_start_time < b && e.absolute_end_time > a;
                            });
            if (overlaps) continue;
            track.push_back(AbsoluteSegment{&segment, placed.scene, a, b});
            return;
        }
    }

    std::vector<TrackGroup<Kind>> into_groups() {
        std::vector<TrackGroup<Kind>> groups;
        for (std::size_t s = 0; s < Slots; ++s) {
            if (!used[s]) continue;
            std::optional<Kind> kind;
            if (s > 0) kind = static_cast<Kind>(s - 1);
            groups.push_back(TrackGroup<Kind>{kind, std::move(tracks[s])});
        }
        return groups;
    }
};

// One video track as the automatic layout sees it: its key, its layer and its entries of
// positive length sorted by start (the entries of one track never overlap, so a cursor that
// only moves forward finds the one covering each span).
struct LayoutTrack {
    std::optional<VideoContentKind> content_kind;
    std::int32_t layer_index = 0;
    std::vector<const AbsoluteSegment*> entries;
    std::size_t cursor = 0;
};

std::optional<LayoutKind> automatic_kind(const std::vector<const LayoutTrack*>& covering) {
    std::optional<std::int32_t> plain, camera, screen;
    for (const LayoutTrack* t : covering) {
        if (!t->content_kind) {
            plain = t->layer_index;
        } else if (*t->content_kind == VideoContentKind::Camera) {
            camera = t->layer_index;
        } else {
            screen = t->layer_index;
        }
    }
    if (plain) return LayoutKind::Fullscreen{LayoutSource{std::nullopt, *plain}};
    if (screen && camera) {
        return LayoutKind::Corner{LayoutSource{VideoContentKind::Screen, *screen},
                                  LayoutSource{VideoContentKind::Camera, *camera}};
    }
    if (screen) return LayoutKind::Fullscreen{LayoutSource{VideoContentKind::Screen, *screen}};
    if (camera) return LayoutKind::Fullscreen{LayoutSource{VideoContentKind::Camera, *camera}};
    return std::nullopt;
}

std::vector<AbsoluteLayoutSegment> automatic_layouts(const VideoTracks& video_tracks) {
    std::vector<LayoutTrack> tracks;
    std::vector<Ticks> points;
    for (const auto& group : video_tracks) {
        for (std::size_t k = 0; k < group.tracks.size(); ++k) {
            LayoutTrack t{group.content_kind, static_cast<std::int32_t>(k), {}, 0};
            for (const AbsoluteSegment& e : group.tracks[k]) {
                points.push_back(e.absolute_start_time);
                points.push_back(e.absolute_end_time);
                if (e.absolute_start_time < e.absolute_end_time) t.entries.push_back(&e);
            }
            std::stable_sort(t.entries.begin(), t.entries.end(),
                             [](const AbsoluteSegment* x, const AbsoluteSegment* y) {
                                 return x->absolute_start_time < y->absolute_start_time;
                             });
            tracks.push_back(std::move(t));
        }
    }
    points = distinct_time_points(std::move(points));
    std::vector<AbsoluteLayoutSegment> out;
    if (points.size() < 2) return out;
    out.reserve(points.size() - 1);
    std::vector<const LayoutTrack*> covering;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Ticks from = points[i];
        const Ticks to = points[i + 1];
        covering.clear();
        for (LayoutTrack& t : tracks) {
            while (t.cursor < t.entries.size() && t.entries[t.cursor]->absolute_end_time <= from) {
                ++t.cursor;
            }
            if (t.cursor == t.entries.size()) continue;
            const AbsoluteSegment* e = t.entries[t.cursor];
            if (e->absolute_start_time <= from && e->absolute_end_time >= to)
                covering.push_back(&t);
        }
        out.push_back(AbsoluteLayoutSegment{automatic_kind(covering), nullptr, from, to});
    }
    return out;
}

std::vector<AbsoluteLayoutSegment> explicit_layouts(const std::vector<ResolvedScene>& scenes) {
    std::vector<AbsoluteLayoutSegment> out;
    for (const ResolvedScene& placed : scenes) {
        for (const auto& [id, segment] : placed.scene->timeline.segments) {
            if (!segment.kind.is_layout()) continue;
            const Ticks a = add_ticks(placed.start, round_to_ten_thousandths(segment.start));
            const Ticks b = add_ticks(a, round_to_ten_thousandths(segment.duration));
            out.push_back(
                AbsoluteLayoutSegment{segment.kind.as_layout().layout_kind, &segment, a, b});
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
        return x.absolute_start_time < y.absolute_start_time;
    });
    return out;
}

// Spans of 0.2 s or less lengthen the span before them to their own end (even across a gap);
// a short span with nothing before it stays.
std::vector<AbsoluteLayoutSegment> absorb_short_spans(std::vector<AbsoluteLayoutSegment> spans) {
    std::vector<AbsoluteLayoutSegment> out;
    out.reserve(spans.size());
    for (AbsoluteLayoutSegment& span : spans) {
        const double seconds =
            ticks_to_seconds(sub_ticks(span.absolute_end_time, span.absolute_start_time));
        if (seconds > shortest_layout_seconds || out.empty()) {
            out.push_back(std::move(span));
        } else {
            out.back().absolute_end_time = span.absolute_end_time;
        }
    }
    return out;
}

// The first placed scene with start <= t < end. Scene boundaries never decrease, so the first
// scene ending after t is the only candidate.
const ResolvedScene* scene_starting_span(const std::vector<ResolvedScene>& scenes, Ticks t) {
    auto it = std::upper_bound(scenes.begin(), scenes.end(), t,
                               [](Ticks value, const ResolvedScene& s) { return value < s.end; });
    if (it == scenes.end() || it->start > t) return nullptr;
    return &*it;
}

template <typename Kind>
void number_tracks(const std::vector<TrackGroup<Kind>>& groups, std::uint32_t& n,
                   TrackNumbers& numbers) {
    for (const auto& group : groups) {
        for (const auto& track : group.tracks) {
            ++n;
            for (const AbsoluteSegment& e : track) numbers[e.segment->id] = n;
        }
    }
}

}  // namespace

std::size_t TextViewHash::operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(id_map::fx_hash(text));
}

std::uint32_t ResolvedProjectTimeline::track_number(std::string_view segment_id) const {
    auto it = track_numbers.find(segment_id);
    return it == track_numbers.end() ? 0 : it->second;
}

Result<ResolvedProjectTimeline> resolve_project_timeline(const Project& project) {
    ResolvedProjectTimeline out;

    // Placement: every boundary comes from the one running sum, so scenes meet exactly.
    const std::vector<const Scene*> scenes = sorted_scenes(project);
    out.scenes.reserve(scenes.size());
    double seconds = 0.0;
    for (const Scene* scene : scenes) {
        const Ticks start = round_to_ten_thousandths(seconds);
        seconds += scene_length_seconds(*scene);
        out.scenes.push_back(ResolvedScene{scene, start, round_to_ten_thousandths(seconds)});
    }

    TrackSlots<VideoContentKind, 3> video;
    TrackSlots<AudioContentKind, 2> audio;
    for (const ResolvedScene& placed : out.scenes) {
        video.begin_scene();
        for (const SceneTimelineSegment* segment :
             placement_ordered_clip_segments(placed.scene->timeline, ClipTrackKind::Video)) {
            video.place(placed, *segment, content_kind_of_video(*segment));
        }
    }
    for (const ResolvedScene& placed : out.scenes) {
        audio.begin_scene();
        for (const SceneTimelineSegment* segment :
             placement_ordered_clip_segments(placed.scene->timeline, ClipTrackKind::Audio)) {
            audio.place(placed, *segment, content_kind_of_audio(*segment));
        }
    }
    out.video_tracks = video.into_groups();
    out.audio_tracks = audio.into_groups();

    // Layouts: the user's layout segments win over the automatic layout in their spans.
    const auto combined = interval_utils::overlap_segments(automatic_layouts(out.video_tracks),
                                                           explicit_layouts(out.scenes));
    for (AbsoluteLayoutSegment& span : absorb_short_spans(combined)) {
        const ResolvedScene* placed = scene_starting_span(out.scenes, span.absolute_start_time);
        if (placed == nullptr) {
            log::warn(resolve_target, "Layout segment not associated with any scene: {}",
                      debug_text(span));
            continue;
        }
        out.layouts.push_back(SceneLayoutSegment{std::move(span.kind), placed->scene, span.model,
                                                 span.absolute_start_time, span.absolute_end_time});
    }

    for (const ResolvedScene& placed : out.scenes) {
        for (const auto& [id, segment] : placed.scene->timeline.segments) {
            if (!segment.kind.is_screen_zoom()) continue;
            const Ticks a = add_ticks(placed.start, round_to_ten_thousandths(segment.start));
            const Ticks b = add_ticks(a, round_to_ten_thousandths(segment.duration));
            out.screen_zooms.push_back(AbsoluteSegment{&segment, placed.scene, a, b});
        }
    }

    if (!out.scenes.empty()) {
        out.duration = out.scenes.back().end;
        out.backgrounds.push_back(BackgroundSegment{out.scenes.front().scene, 0, out.duration,
                                                    project.timeline.background.main_kind});
    }

    std::uint32_t n = 0;
    number_tracks(out.video_tracks, n, out.track_numbers);
    number_tracks(out.audio_tracks, n, out.track_numbers);
    for (const SceneLayoutSegment& layout : out.layouts) {
        if (layout.model != nullptr) out.track_numbers[layout.model->id] = n + 1;
    }
    for (const AbsoluteSegment& zoom : out.screen_zooms)
        out.track_numbers[zoom.segment->id] = n + 2;
    return out;
}

Result<std::vector<const ResolvedScene*>> scenes_in_range_or_selection(
    const ResolvedProjectTimeline& timeline, const TimelineRange& range,
    const std::vector<TimelineSelection>& selection) {
    auto ticks = absolute_range_ticks(timeline, range);
    if (!ticks.ok()) return std::move(ticks).error();
    const auto [start, end] = ticks.value();
    std::vector<const ResolvedScene*> out;
    for (const ResolvedScene& placed : timeline.scenes) {
        const bool in_range = placed.start < end && start < placed.end;
        const bool named = std::any_of(selection.begin(), selection.end(), [&](const auto& s) {
            return s.scene_id == placed.scene->id;
        });
        if (in_range || named) out.push_back(&placed);
    }
    return out;
}

std::vector<TimelineTrackRef> list_resolved_tracks(const ResolvedProjectTimeline& timeline) {
    std::vector<TimelineTrackRef> out;
    for (const auto& group : timeline.video_tracks) {
        for (const auto& track : group.tracks) {
            out.push_back({TimelineTrackRef::Kind::VideoTrack, &timeline, &track});
        }
    }
    for (const auto& group : timeline.audio_tracks) {
        for (const auto& track : group.tracks) {
            out.push_back({TimelineTrackRef::Kind::AudioTrack, &timeline, &track});
        }
    }
    return out;
}

std::vector<TimelineItemRef> list_track_items(const TimelineTrackRef& track) {
    using K = TimelineItemRef::Kind;
    std::vector<TimelineItemRef> out;
    switch (track.kind) {
        case TimelineTrackRef::Kind::VideoTrack:
        case TimelineTrackRef::Kind::AudioTrack: {
            const K kind =
                track.kind == TimelineTrackRef::Kind::VideoTrack ? K::VideoEntry : K::AudioEntry;
            for (const AbsoluteSegment& e : *track.track) out.push_back({kind, &e});
            break;
        }
        case TimelineTrackRef::Kind::Layouts:
            for (const SceneLayoutSegment& e : track.timeline->layouts) {
                out.push_back({K::LayoutEntry, &e});
            }
            break;
        case TimelineTrackRef::Kind::ScreenZooms:
            for (const AbsoluteSegment& e : track.timeline->screen_zooms) {
                out.push_back({K::ScreenZoomEntry, &e});
            }
            break;
        case TimelineTrackRef::Kind::Backgrounds:
            break;
    }
    return out;
}

namespace {

template <typename F>
auto visit_item(const TimelineItemRef& ref, F f) {
    switch (ref.kind) {
        case TimelineItemRef::Kind::LayoutEntry:
            return f(*static_cast<const SceneLayoutSegment*>(ref.item));
        case TimelineItemRef::Kind::BackgroundEntry:
            return f(*static_cast<const BackgroundSegment*>(ref.item));
        default:
            return f(*static_cast<const AbsoluteSegment*>(ref.item));
    }
}

}  // namespace

Ticks TimelineItemRef::start() const {
    return visit_item(*this, [](const auto& e) { return e.absolute_start_time; });
}

Ticks TimelineItemRef::end() const {
    return visit_item(*this, [](const auto& e) { return e.absolute_end_time; });
}

const SceneTimelineSegment* TimelineItemRef::segment() const {
    switch (kind) {
        case Kind::LayoutEntry:
            return static_cast<const SceneLayoutSegment*>(item)->model;
        case Kind::BackgroundEntry:
            return nullptr;
        default:
            return static_cast<const AbsoluteSegment*>(item)->segment;
    }
}

const Scene* TimelineItemRef::scene() const {
    return visit_item(*this, [](const auto& e) { return e.scene; });
}

AbsoluteLayoutSegment absolute_layout_segment_with_range(const AbsoluteLayoutSegment& segment,
                                                         Ticks start, Ticks end) {
    return AbsoluteLayoutSegment{segment.kind, segment.model, start, end};
}

void write_debug(::velmora::model::DebugOut& out, const AbsoluteLayoutSegment& value) {
    out.raw("AbsoluteLayoutSegment { model: ");
    if (value.model == nullptr) {
        out.raw("None");
    } else {
        out.raw("Some(");
        write_debug(out, *value.model);
        out.raw(")");
    }
    out.raw(", kind: ");
    ::velmora::model::write_debug(out, value.kind);
    out.raw(", absolute_start_time: ");
    write_tick_debug(out, value.absolute_start_time);
    out.raw(", absolute_end_time: ");
    write_tick_debug(out, value.absolute_end_time);
    out.raw(" }");
}

std::string debug_text(const AbsoluteLayoutSegment& value) {
    std::string text;
    ::velmora::model::DebugOut out(text);
    write_debug(out, value);
    return text;
}

}  // namespace velmora::store
