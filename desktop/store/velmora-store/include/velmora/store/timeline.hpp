#pragma once

// A project's timeline resolved into absolute ticks: scenes placed end to end, clip segments on
// layered tracks, the layout of every span, screen zooms, the background and a track number per
// segment. Built on demand from a `Project` and never stored; every record refers into the
// project (only `LayoutKind` values are copied), so a resolved timeline is valid only while its
// project is neither changed nor released. Positions and ranges are measured on it here too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/model/model.hpp"
#include "velmora/store/model/project.hpp"
#include "velmora/store/ticks.hpp"

namespace velmora::store {

// A content kind has at most this many tracks; a clip that none of them takes is left out.
inline constexpr std::size_t max_tracks_per_content_kind = 30;

struct ResolvedScene {
    const Scene* scene = nullptr;
    Ticks start = 0;
    Ticks end = 0;
};

// A clip or zoom segment placed on the project timeline.
struct AbsoluteSegment {
    const SceneTimelineSegment* segment = nullptr;
    const Scene* scene = nullptr;
    Ticks absolute_start_time = 0;
    Ticks absolute_end_time = 0;
};

// A layout span while layouts are worked out: an absent kind means no layout, an absent model
// an automatic span.
struct AbsoluteLayoutSegment {
    std::optional<LayoutKind> kind;
    const SceneTimelineSegment* model = nullptr;
    Ticks absolute_start_time = 0;
    Ticks absolute_end_time = 0;
};

// A final layout span; `scene` is the scene in which the span starts.
struct SceneLayoutSegment {
    std::optional<LayoutKind> kind;
    const Scene* scene = nullptr;
    const SceneTimelineSegment* model = nullptr;
    Ticks absolute_start_time = 0;
    Ticks absolute_end_time = 0;
};

struct BackgroundSegment {
    const Scene* scene = nullptr;  // the first placed scene
    Ticks absolute_start_time = 0;
    Ticks absolute_end_time = 0;
    BackgroundKind background;
};

// One track: its position in its group's list is its layer index.
using TimelineTrack = std::vector<AbsoluteSegment>;

// The tracks of one content kind (absent: clips that carry none).
template <typename Kind>
struct TrackGroup {
    std::optional<Kind> content_kind;
    std::vector<TimelineTrack> tracks;
};
// Groups exist only for kinds that have clips, in the fixed key order: none, then the kinds in
// declaration order (none, Camera, Screen; none, Microphone).
using VideoTracks = std::vector<TrackGroup<VideoContentKind>>;
using AudioTracks = std::vector<TrackGroup<AudioContentKind>>;

// Track number by segment id; the keys view the ids of the project's segments. A flat table
// (entries in the order first set, an open-addressing index by the Fx hash of the id), since a
// resolution fills one entry for nearly every segment of the project.
class TrackNumbers {
public:
    using Entry = std::pair<std::string_view, std::uint32_t>;

    void reserve(std::size_t n);
    // Sets the number of an id, replacing an earlier one.
    void set(std::string_view id, std::uint32_t number);
    // The number of an id, or null.
    const std::uint32_t* get(std::string_view id) const;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

private:
    void rebuild(std::size_t slots);

    std::vector<Entry> entries_;
    std::vector<std::uint64_t> hashes_;  // beside each entry: its id's hash, probed before the id
    std::vector<std::uint32_t> slots_;   // entry position + 1, 0 for a free slot
};

struct ResolvedProjectTimeline {
    std::vector<ResolvedScene> scenes;
    std::vector<SceneLayoutSegment> layouts;
    std::vector<AbsoluteSegment> screen_zooms;
    std::vector<BackgroundSegment> backgrounds;
    VideoTracks video_tracks;
    AudioTracks audio_tracks;
    TrackNumbers track_numbers;
    Ticks duration = 0;

    // The track number of a segment id, 0 when it has none.
    std::uint32_t track_number(std::string_view segment_id) const;
};

// Never fails today; the error branch is part of the contract and callers handle it.
Result<ResolvedProjectTimeline> resolve_project_timeline(const Project& project);

// The placed scenes that the range overlaps (strictly on both sides) or that a selection entry
// names, in scene order; or the range's conversion error.
Result<std::vector<const ResolvedScene*>> scenes_in_range_or_selection(
    const ResolvedProjectTimeline& timeline, const TimelineRange& range,
    const std::vector<TimelineSelection>& selection);

// A tagged reference to one track of a resolved timeline (or to its whole layout, zoom or
// background list).
struct TimelineTrackRef {
    enum class Kind : std::uint8_t { VideoTrack, AudioTrack, Layouts, ScreenZooms, Backgrounds };
    Kind kind = Kind::VideoTrack;
    const ResolvedProjectTimeline* timeline = nullptr;
    const TimelineTrack* track = nullptr;  // VideoTrack and AudioTrack only
};

// A tagged reference to one item of a track.
struct TimelineItemRef {
    enum class Kind : std::uint8_t {
        VideoEntry,
        AudioEntry,
        LayoutEntry,
        ScreenZoomEntry,
        BackgroundEntry
    };
    Kind kind = Kind::VideoEntry;
    const void* item = nullptr;

    Ticks start() const;
    Ticks end() const;
    // The clip or zoom segment, a layout's model, none for a background.
    const SceneTimelineSegment* segment() const;
    const Scene* scene() const;
};

// Every video track (groups in key order, tracks in layer order), then every audio track.
std::vector<TimelineTrackRef> list_resolved_tracks(const ResolvedProjectTimeline& timeline);
// The items of a track in list order; none for the background list.
std::vector<TimelineItemRef> list_track_items(const TimelineTrackRef& track);

AbsoluteLayoutSegment absolute_layout_segment_with_range(const AbsoluteLayoutSegment& segment,
                                                         Ticks start, Ticks end);

// AbsoluteLayoutSegment { model: ..., kind: ..., absolute_start_time: 0 (0.0s), ... }
void write_debug(::velmora::model::DebugOut& out, const AbsoluteLayoutSegment& value);
std::string debug_text(const AbsoluteLayoutSegment& value);

// ---- Positions ----

// Which ends of a placed scene's [start, end] a time may touch when it is located.
enum class SpanBounds : std::uint8_t { IncludeStart, IncludeEnd, IncludeBoth, IncludeNeither };

// An absolute time, capped at the duration (never bounded below). A relative position whose
// scene is not placed fails with "Scene not found " and the quoted id.
Result<Ticks> absolute_position_ticks(const ResolvedProjectTimeline& timeline,
                                      const TimelinePosition& position);
struct TickRange {
    Ticks start = 0;
    Ticks end = 0;
    friend bool operator==(const TickRange&, const TickRange&) = default;
};
// Start first; its error stops the conversion. The pair is not ordered.
Result<TickRange> absolute_range_ticks(const ResolvedProjectTimeline& timeline,
                                       const TimelineRange& range);

struct LocatedPosition {
    const ResolvedScene* scene = nullptr;
    Ticks offset = 0;  // from the scene's start
};
// The placed scene holding the position under `bounds` (absolute times, not capped) or the
// named scene (relative ones, offset not checked); nothing when there is none.
std::optional<LocatedPosition> locate_position(const ResolvedProjectTimeline& timeline,
                                               const TimelinePosition& position, SpanBounds bounds);

}  // namespace velmora::store
