#pragma once

// Operations on half-open ranges of a time line. Every operation is pure: it reads its inputs
// and returns new lists. Positions carry no unit here (the store counts ten-thousandths of a
// second). Sorting is always a stable sort by start alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::interval_utils {

// [start, end); a range whose end equals its start is carried like any other.
struct Range {
    std::int64_t start = 0;
    std::int64_t end = 0;

    friend bool operator==(const Range&, const Range&) = default;
};

// How a caller's record exposes its extent. The default fits records with `start` and `end`
// members; specialise it for records that name them otherwise (every other field of a copy
// made by `with_range` stays as it was).
template <typename S>
struct SegmentTraits {
    static std::int64_t start(const S& s) { return s.start; }
    static std::int64_t end(const S& s) { return s.end; }
    static S with_range(const S& s, std::int64_t start, std::int64_t end) {
        S copy = s;
        copy.start = start;
        copy.end = end;
        return copy;
    }
};

// Outcomes of check_overlap_range when a segment and a range overlap.
struct Contained {
    friend bool operator==(const Contained&, const Contained&) = default;
};
struct Splits {               // the range lies strictly inside the segment
    std::int64_t before = 0;  // range start − segment start
    std::int64_t after = 0;   // segment end − range end
    friend bool operator==(const Splits&, const Splits&) = default;
};
struct CoversStart {          // the range covers the segment's beginning
    std::int64_t length = 0;  // range end − segment start
    friend bool operator==(const CoversStart&, const CoversStart&) = default;
};
struct CoversEnd {            // the range covers the segment's ending
    std::int64_t length = 0;  // segment end − range start
    friend bool operator==(const CoversEnd&, const CoversEnd&) = default;
};
using RangeOverlap = std::variant<Contained, Splits, CoversStart, CoversEnd>;

template <typename S>
struct ChangeRegion {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::vector<S> segments;  // at most one per group, in group order
};

// ---- Range cores (the segment forms below are thin wrappers over these) ----

// Sorts by start and joins ranges that overlap or touch.
std::vector<Range> mask_ranges(std::vector<Range> ranges);

// Pieces of `segment` outside `ranges`, in increasing order, never of zero length. Empty
// `ranges` give the segment itself.
std::vector<Range> subtract_ranges(Range segment, std::vector<Range> ranges);

// The parts of [start, end) that a mask (sorted and joined, as mask() makes it) leaves
// uncovered. An empty mask gives the single range (start, end) whatever the two values.
std::vector<Range> mask_gaps_in_range(const std::vector<Range>& mask, std::int64_t start,
                                      std::int64_t end);

// Widens every range by `margin` on both sides (starts never below 0) and joins the result.
std::vector<Range> grow_segments(const std::vector<Range>& ranges, std::int64_t margin);

// How the segment [start, end) meets the range [range_start, range_end); nullopt when they do
// not overlap.
std::optional<RangeOverlap> check_overlap_range(std::int64_t start, std::int64_t end,
                                                std::int64_t range_start, std::int64_t range_end);

// overlap_segments in terms of indices: each piece is a whole overlay segment or a piece of a
// base segment.
struct OverlapPiece {
    bool overlay = false;
    std::size_t index = 0;
    Range range;
};
std::vector<OverlapPiece> overlap_pieces(const std::vector<Range>& base,
                                         const std::vector<Range>& overlay);

// overlap_change_regions in terms of indices: (group, index in group) per covering segment.
struct RegionCover {
    Range range;
    std::vector<std::pair<std::size_t, std::size_t>> covers;
};
std::vector<RegionCover> change_region_covers(const std::vector<std::vector<Range>>& groups);

// ---- Segment forms ----

template <typename S>
std::vector<Range> ranges_of(const std::vector<S>& segments) {
    std::vector<Range> out;
    out.reserve(segments.size());
    for (const S& s : segments)
        out.push_back({SegmentTraits<S>::start(s), SegmentTraits<S>::end(s)});
    return out;
}

template <typename S>
std::vector<Range> mask(const std::vector<S>& segments) {
    return mask_ranges(ranges_of(segments));
}

template <typename S>
std::vector<S> subtract_mask(const S& segment, const std::vector<Range>& ranges) {
    if (ranges.empty()) return {segment};
    std::vector<S> out;
    const Range whole{SegmentTraits<S>::start(segment), SegmentTraits<S>::end(segment)};
    for (const Range& piece : subtract_ranges(whole, ranges)) {
        out.push_back(SegmentTraits<S>::with_range(segment, piece.start, piece.end));
    }
    return out;
}

// Overlay segments keep their whole extent; base segments keep what no overlay covers. The
// result is sorted by start, overlay segments ahead of base pieces with an equal start.
template <typename S>
std::vector<S> overlap_segments(const std::vector<S>& base, const std::vector<S>& overlay) {
    if (base.empty()) return overlay;
    if (overlay.empty()) return base;
    std::vector<S> out;
    for (const OverlapPiece& p : overlap_pieces(ranges_of(base), ranges_of(overlay))) {
        if (p.overlay) {
            out.push_back(overlay[p.index]);
        } else {
            out.push_back(SegmentTraits<S>::with_range(base[p.index], p.range.start, p.range.end));
        }
    }
    return out;
}

// Splits the time line at every start and end of every segment; each region lists, per group,
// the first segment of that group that covers it.
template <typename S>
std::vector<ChangeRegion<S>> overlap_change_regions(const std::vector<std::vector<S>>& groups) {
    std::vector<std::vector<Range>> ranges;
    ranges.reserve(groups.size());
    for (const auto& g : groups) ranges.push_back(ranges_of(g));
    std::vector<ChangeRegion<S>> out;
    for (RegionCover& c : change_region_covers(ranges)) {
        ChangeRegion<S> region{c.range.start, c.range.end, {}};
        region.segments.reserve(c.covers.size());
        for (auto [group, index] : c.covers) region.segments.push_back(groups[group][index]);
        out.push_back(std::move(region));
    }
    return out;
}

}  // namespace velmora::interval_utils
