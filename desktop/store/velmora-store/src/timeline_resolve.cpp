#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <span>

#include "velmora/id_map/fx_hash.hpp"
#include "velmora/interval_utils/interval_utils.hpp"
#include "velmora/log/log.hpp"
#include "velmora/store/ordering.hpp"
#include "velmora/store/timeline.hpp"

namespace velmora::store {

namespace {

constexpr std::string_view resolve_target = "velmora_store::store::project::timeline::resolve";

// A scene without clips still takes this long, so that it can be seen and recorded into.
constexpr double empty_scene_seconds = 3.0;
// Layout spans this short (or shorter) are absorbed by the span before them.
constexpr double shortest_layout_seconds = 0.2;

// The segments of every scene by kind, each kind in one flat list (scene after scene, every
// scene's part in map order) with the position where each scene's part begins: one walk over
// the project's segments serves every later step.
struct SegmentsByKind {
    struct Kind {
        std::vector<const SceneTimelineSegment*> segments;
        std::vector<std::size_t> scene_begin;  // one per scene, and the end

        std::span<const SceneTimelineSegment*> of_scene(std::size_t scene) {
            return {segments.data() + scene_begin[scene], segments.data() + scene_begin[scene + 1]};
        }
        std::span<const SceneTimelineSegment* const> of_scene(std::size_t scene) const {
            return {segments.data() + scene_begin[scene], segments.data() + scene_begin[scene + 1]};
        }
    };
    Kind video, audio, layouts, zooms;

    void begin_scene() {
        for (Kind* kind : {&video, &audio, &layouts, &zooms})
            kind->scene_begin.push_back(kind->segments.size());
    }
    void end() { begin_scene(); }

    // Files the next scene's segments and returns the scene's length: the latest end of its
    // clips (ends that are not a number ignored), or the length of an empty scene without clips.
    double add_scene(const Scene& scene) {
        begin_scene();
        bool has_clip = false;
        double length = 0.0;
        for (const auto& [id, segment] : scene.timeline.segments) {
            if (segment.kind.is_layout()) {
                layouts.segments.push_back(&segment);
            } else if (segment.kind.is_screen_zoom()) {
                zooms.segments.push_back(&segment);
            } else if (segment.kind.is_video_clip() || segment.kind.is_audio_clip()) {
                (segment.kind.is_video_clip() ? video : audio).segments.push_back(&segment);
                has_clip = true;
                const double end = segment.start + segment.duration;
                if (!std::isnan(end) && end > length) length = end;
            }
        }
        return has_clip ? length : empty_scene_seconds;
    }
};

// The clips of one scene in the order they take tracks (as placement_ordered_clip_segments
// gives them).
void order_for_placement(std::span<const SceneTimelineSegment*> clips) {
    const auto before = [](const auto* a, const auto* b) {
        return compare_clip_placement(*a, *b) < 0;
    };
    if (!std::is_sorted(clips.begin(), clips.end(), before))
        std::stable_sort(clips.begin(), clips.end(), before);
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

// The automatic layout of one span, by the layers of its covering entries: the last (highest)
// layer of each content kind, -1 where none covers. Kept small; the `LayoutKind` is made only
// for spans that end up in the result.
struct AutomaticKind {
    std::int32_t plain = -1;
    std::int32_t camera = -1;
    std::int32_t screen = -1;

    std::optional<LayoutKind> layout() const {
        if (plain >= 0) return LayoutKind::Fullscreen{LayoutSource{std::nullopt, plain}};
        if (screen >= 0 && camera >= 0) {
            return LayoutKind::Corner{LayoutSource{VideoContentKind::Screen, screen},
                                      LayoutSource{VideoContentKind::Camera, camera}};
        }
        if (screen >= 0)
            return LayoutKind::Fullscreen{LayoutSource{VideoContentKind::Screen, screen}};
        if (camera >= 0)
            return LayoutKind::Fullscreen{LayoutSource{VideoContentKind::Camera, camera}};
        return std::nullopt;
    }
};

// Spans as the combination sees them: their ranges, and beside them what each one stands for.
struct AutomaticSpans {
    std::vector<interval_utils::Range> ranges;
    std::vector<AutomaticKind> kinds;
};
struct ExplicitSpans {
    std::vector<interval_utils::Range> ranges;
    std::vector<const SceneTimelineSegment*> models;
};

// The automatic layout between every two neighbouring boundary times of the video entries, in
// time order and without gaps between the first and the last boundary.
AutomaticSpans automatic_layouts(const VideoTracks& video_tracks) {
    std::vector<LayoutTrack> tracks;
    std::size_t entry_count = 0;
    bool zero_length = false;
    for (const auto& group : video_tracks) {
        for (std::size_t k = 0; k < group.tracks.size(); ++k) {
            LayoutTrack t{group.content_kind, static_cast<std::int32_t>(k), {}, 0};
            for (const AbsoluteSegment& e : group.tracks[k]) {
                if (e.absolute_start_time < e.absolute_end_time) {
                    t.entries.push_back(&e);
                } else {
                    zero_length = true;
                }
            }
            entry_count += group.tracks[k].size();
            const auto by_start = [](const AbsoluteSegment* x, const AbsoluteSegment* y) {
                return x->absolute_start_time < y->absolute_start_time;
            };
            if (!std::is_sorted(t.entries.begin(), t.entries.end(), by_start))
                std::stable_sort(t.entries.begin(), t.entries.end(), by_start);
            tracks.push_back(std::move(t));
        }
    }

    // Every start and end, sorted and without repeats. The entries of one track, in order of
    // their starts, usually give their starts and ends in order too: those runs are merged.
    // Anything else (an entry of no length, an end past the next start) takes the plain sort.
    std::vector<Ticks> points;
    points.reserve(2 * entry_count);
    bool in_runs = !zero_length;
    std::vector<std::size_t> run_ends;
    for (const LayoutTrack& t : tracks) {
        if (!in_runs) break;
        const std::size_t begin = points.size();
        for (const AbsoluteSegment* e : t.entries) {
            points.push_back(e->absolute_start_time);
            points.push_back(e->absolute_end_time);
        }
        in_runs = std::is_sorted(points.begin() + static_cast<std::ptrdiff_t>(begin), points.end());
        run_ends.push_back(points.size());
    }
    if (in_runs) {
        for (std::size_t r = 1; r < run_ends.size(); ++r) {
            std::inplace_merge(points.begin(),
                               points.begin() + static_cast<std::ptrdiff_t>(run_ends[r - 1]),
                               points.begin() + static_cast<std::ptrdiff_t>(run_ends[r]));
        }
        points.erase(std::unique(points.begin(), points.end()), points.end());
    } else {
        points.clear();
        for (const auto& group : video_tracks) {
            for (const TimelineTrack& track : group.tracks) {
                for (const AbsoluteSegment& e : track) {
                    points.push_back(e.absolute_start_time);
                    points.push_back(e.absolute_end_time);
                }
            }
        }
        points = distinct_time_points(std::move(points));
    }
    AutomaticSpans out;
    if (points.size() < 2) return out;
    out.ranges.reserve(points.size() - 1);
    out.kinds.reserve(points.size() - 1);
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Ticks from = points[i];
        const Ticks to = points[i + 1];
        AutomaticKind kind;
        for (LayoutTrack& t : tracks) {
            while (t.cursor < t.entries.size() && t.entries[t.cursor]->absolute_end_time <= from) {
                ++t.cursor;
            }
            if (t.cursor == t.entries.size()) continue;
            const AbsoluteSegment* e = t.entries[t.cursor];
            if (e->absolute_start_time > from || e->absolute_end_time < to) continue;
            // Tracks come key by key in layer order, so a later one is the higher layer.
            if (!t.content_kind) {
                kind.plain = t.layer_index;
            } else if (*t.content_kind == VideoContentKind::Camera) {
                kind.camera = t.layer_index;
            } else {
                kind.screen = t.layer_index;
            }
        }
        out.ranges.push_back({from, to});
        out.kinds.push_back(kind);
    }
    return out;
}

// Every `Layout` segment's span (not bounded by its scene), sorted by start.
ExplicitSpans explicit_layouts(const std::vector<ResolvedScene>& scenes,
                               const SegmentsByKind::Kind& layouts) {
    struct Span {
        interval_utils::Range range;
        const SceneTimelineSegment* model;
    };
    std::vector<Span> spans;
    spans.reserve(layouts.segments.size());
    for (std::size_t s = 0; s < scenes.size(); ++s) {
        for (const SceneTimelineSegment* segment : layouts.of_scene(s)) {
            const Ticks a = add_ticks(scenes[s].start, round_to_ten_thousandths(segment->start));
            const Ticks b = add_ticks(a, round_to_ten_thousandths(segment->duration));
            spans.push_back({{a, b}, segment});
        }
    }
    const auto by_start = [](const Span& x, const Span& y) {
        return x.range.start < y.range.start;
    };
    if (!std::is_sorted(spans.begin(), spans.end(), by_start))
        std::stable_sort(spans.begin(), spans.end(), by_start);
    ExplicitSpans out;
    out.ranges.reserve(spans.size());
    out.models.reserve(spans.size());
    for (const Span& span : spans) {
        out.ranges.push_back(span.range);
        out.models.push_back(span.model);
    }
    return out;
}

// Turns the combined spans, in order, into the final layouts: a span of 0.2 s or less lengthens
// the span kept before it to its own end (even across a gap; a short first span is kept), and
// every kept span goes to the scene in which it starts, or is dropped with a warning. The span
// being worked on is the last one of the output until it is finished.
class LayoutSink {
public:
    LayoutSink(const std::vector<ResolvedScene>& scenes, std::vector<SceneLayoutSegment>& out)
        : scenes_(scenes), out_(out) {}

    // `make_kind` gives the span's kind; it is called only for a span that is kept.
    template <typename MakeKind>
    void add(const SceneTimelineSegment* model, Ticks start, Ticks end, MakeKind make_kind) {
        const double seconds = ticks_to_seconds(sub_ticks(end, start));
        if (pending_ && seconds <= shortest_layout_seconds) {
            out_.back().absolute_end_time = end;
            return;
        }
        finish();
        out_.push_back(SceneLayoutSegment{make_kind(), nullptr, model, start, end});
        pending_ = true;
    }

    void finish() {
        if (!pending_) return;
        pending_ = false;
        SceneLayoutSegment& span = out_.back();
        const ResolvedScene* placed = scene_starting_span(span.absolute_start_time);
        if (placed == nullptr) {
            if (log::level_enabled(log::Level::Warn)) {
                log::warn(resolve_target, "Layout segment not associated with any scene: {}",
                          debug_text(AbsoluteLayoutSegment{std::move(span.kind), span.model,
                                                           span.absolute_start_time,
                                                           span.absolute_end_time}));
            }
            out_.pop_back();
            return;
        }
        span.scene = placed->scene;
    }

private:
    // The first placed scene with start <= t < end. Scene boundaries never decrease, so the
    // first scene ending after t is the only candidate; spans come in order of their starts, so
    // that scene is found by a cursor moving forward (from the first scene again should a start
    // ever come earlier).
    const ResolvedScene* scene_starting_span(Ticks t) {
        if (t < last_start_) cursor_ = 0;
        last_start_ = t;
        while (cursor_ < scenes_.size() && scenes_[cursor_].end <= t) ++cursor_;
        if (cursor_ == scenes_.size() || scenes_[cursor_].start > t) return nullptr;
        return &scenes_[cursor_];
    }

    const std::vector<ResolvedScene>& scenes_;
    std::vector<SceneLayoutSegment>& out_;
    bool pending_ = false;
    std::size_t cursor_ = 0;
    Ticks last_start_ = std::numeric_limits<Ticks>::min();
};

template <typename Kind>
void number_tracks(const std::vector<TrackGroup<Kind>>& groups, std::uint32_t& n,
                   TrackNumbers& numbers) {
    for (const auto& group : groups) {
        for (const auto& track : group.tracks) {
            ++n;
            for (const AbsoluteSegment& e : track) numbers.set(e.segment->id, n);
        }
    }
}

}  // namespace

namespace {

// The Fx hash mixes its last word in with a multiplication, so its high bits are the well-mixed
// ones: they pick the slot.
std::size_t slot_of(std::uint64_t hash, std::size_t slots) {
    const auto bits = static_cast<unsigned>(std::countr_zero(slots));
    return static_cast<std::size_t>(hash >> (64 - bits));
}

}  // namespace

void TrackNumbers::reserve(std::size_t n) {
    entries_.reserve(n);
    hashes_.reserve(n);
    std::size_t slots = 16;
    while (slots < n * 2) slots *= 2;
    if (slots > slots_.size()) rebuild(slots);
}

void TrackNumbers::rebuild(std::size_t slots) {
    slots_.assign(slots, 0);
    const std::size_t mask = slots - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        std::size_t i = slot_of(hashes_[e], slots);
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = static_cast<std::uint32_t>(e + 1);
    }
}

void TrackNumbers::set(std::string_view id, std::uint32_t number) {
    if ((entries_.size() + 1) * 2 > slots_.size()) {
        rebuild(slots_.empty() ? 16 : slots_.size() * 2);
    }
    const std::uint64_t hash = id_map::fx_hash(id);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = slot_of(hash, slots_.size());
    for (; slots_[i] != 0; i = (i + 1) & mask) {
        const std::size_t e = slots_[i] - 1;
        if (hashes_[e] == hash && entries_[e].first == id) {
            entries_[e].second = number;
            return;
        }
    }
    entries_.emplace_back(id, number);
    hashes_.push_back(hash);
    slots_[i] = static_cast<std::uint32_t>(entries_.size());
}

const std::uint32_t* TrackNumbers::get(std::string_view id) const {
    if (slots_.empty()) return nullptr;
    const std::uint64_t hash = id_map::fx_hash(id);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(hash, slots_.size()); slots_[i] != 0; i = (i + 1) & mask) {
        const std::size_t e = slots_[i] - 1;
        if (hashes_[e] == hash && entries_[e].first == id) return &entries_[e].second;
    }
    return nullptr;
}

std::uint32_t ResolvedProjectTimeline::track_number(std::string_view segment_id) const {
    const std::uint32_t* number = track_numbers.get(segment_id);
    return number == nullptr ? 0 : *number;
}

Result<ResolvedProjectTimeline> resolve_project_timeline(const Project& project) {
    ResolvedProjectTimeline out;

    // Placement: every boundary comes from the one running sum, so scenes meet exactly.
    const std::vector<const Scene*> scenes = sorted_scenes(project);
    out.scenes.reserve(scenes.size());
    SegmentsByKind by_kind;
    double seconds = 0.0;
    std::size_t segment_count = 0;
    for (const Scene* scene : scenes) {
        segment_count += scene->timeline.segments.size();
        const Ticks start = round_to_ten_thousandths(seconds);
        seconds += by_kind.add_scene(*scene);
        out.scenes.push_back(ResolvedScene{scene, start, round_to_ten_thousandths(seconds)});
    }
    by_kind.end();

    TrackSlots<VideoContentKind, 3> video;
    TrackSlots<AudioContentKind, 2> audio;
    for (std::size_t s = 0; s < out.scenes.size(); ++s) {
        video.begin_scene();
        const auto clips = by_kind.video.of_scene(s);
        order_for_placement(clips);
        for (const SceneTimelineSegment* segment : clips) {
            video.place(out.scenes[s], *segment, content_kind_of_video(*segment));
        }
    }
    for (std::size_t s = 0; s < out.scenes.size(); ++s) {
        audio.begin_scene();
        const auto clips = by_kind.audio.of_scene(s);
        order_for_placement(clips);
        for (const SceneTimelineSegment* segment : clips) {
            audio.place(out.scenes[s], *segment, content_kind_of_audio(*segment));
        }
    }
    out.video_tracks = video.into_groups();
    out.audio_tracks = audio.into_groups();

    // Layouts: the user's layout segments win over the automatic layout in their spans. The
    // pieces of the combination are walked by index, so spans are copied only once kept.
    const AutomaticSpans automatic = automatic_layouts(out.video_tracks);
    const ExplicitSpans user = explicit_layouts(out.scenes, by_kind.layouts);
    const auto pieces = interval_utils::overlap_pieces(automatic.ranges, user.ranges);
    out.layouts.reserve(pieces.size());
    LayoutSink layouts(out.scenes, out.layouts);
    for (const interval_utils::OverlapPiece& piece : pieces) {
        if (piece.overlay) {
            const SceneTimelineSegment* model = user.models[piece.index];
            layouts.add(model, piece.range.start, piece.range.end,
                        [&] { return model->kind.as_layout().layout_kind; });
        } else {
            layouts.add(nullptr, piece.range.start, piece.range.end,
                        [&] { return automatic.kinds[piece.index].layout(); });
        }
    }
    layouts.finish();

    out.screen_zooms.reserve(by_kind.zooms.segments.size());
    for (std::size_t s = 0; s < out.scenes.size(); ++s) {
        const ResolvedScene& placed = out.scenes[s];
        for (const SceneTimelineSegment* segment : by_kind.zooms.of_scene(s)) {
            const Ticks a = add_ticks(placed.start, round_to_ten_thousandths(segment->start));
            const Ticks b = add_ticks(a, round_to_ten_thousandths(segment->duration));
            out.screen_zooms.push_back(AbsoluteSegment{segment, placed.scene, a, b});
        }
    }

    if (!out.scenes.empty()) {
        out.duration = out.scenes.back().end;
        out.backgrounds.push_back(BackgroundSegment{out.scenes.front().scene, 0, out.duration,
                                                    project.timeline.background.main_kind});
    }

    out.track_numbers.reserve(segment_count);
    std::uint32_t n = 0;
    number_tracks(out.video_tracks, n, out.track_numbers);
    number_tracks(out.audio_tracks, n, out.track_numbers);
    for (const SceneLayoutSegment& layout : out.layouts) {
        if (layout.model != nullptr) out.track_numbers.set(layout.model->id, n + 1);
    }
    for (const AbsoluteSegment& zoom : out.screen_zooms)
        out.track_numbers.set(zoom.segment->id, n + 2);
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
