#include "velmora/interval_utils/interval_utils.hpp"

#include <algorithm>
#include <limits>
#include <span>

namespace velmora::interval_utils {
namespace {

void sort_by_start(std::vector<Range>& ranges) {
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const Range& a, const Range& b) { return a.start < b.start; });
}

// Differences of positions wrap instead of overflowing (positions far apart at both ends of
// the 64-bit range are no real time line, but must not be undefined behaviour).
std::int64_t diff(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<std::int64_t>::min()
                 : std::numeric_limits<std::int64_t>::max();
}

// Joins sorted ranges that overlap or touch.
std::vector<Range> join_sorted(const std::vector<Range>& sorted) {
    std::vector<Range> out;
    if (sorted.empty()) return out;
    Range current = sorted.front();
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const Range& r = sorted[i];
        if (r.start <= current.end) {
            current.end = std::max(current.end, r.end);
        } else {
            out.push_back(current);
            current = r;
        }
    }
    out.push_back(current);
    return out;
}

// The walk shared by subtract_ranges and mask_gaps_in_range: the parts of [start, end) that
// the sorted `covers` leave open.
std::vector<Range> open_parts(std::int64_t start, std::int64_t end, std::span<const Range> covers) {
    std::vector<Range> out;
    std::int64_t cursor = start;
    for (const Range& r : covers) {
        if (r.end <= cursor) continue;
        if (r.start >= end) break;
        if (r.start > cursor) out.push_back({cursor, r.start});
        cursor = r.end;
    }
    if (cursor < end) out.push_back({cursor, end});
    return out;
}

}  // namespace

std::vector<Range> mask_ranges(std::vector<Range> ranges) {
    sort_by_start(ranges);
    return join_sorted(ranges);
}

std::vector<Range> subtract_ranges(Range segment, std::vector<Range> ranges) {
    if (ranges.empty()) return {segment};
    sort_by_start(ranges);
    return open_parts(segment.start, segment.end, ranges);
}

std::vector<Range> mask_gaps_in_range(const std::vector<Range>& mask, std::int64_t start,
                                      std::int64_t end) {
    if (mask.empty()) return {{start, end}};
    return open_parts(start, end, mask);
}

std::vector<Range> grow_segments(const std::vector<Range>& ranges, std::int64_t margin) {
    std::vector<Range> grown;
    grown.reserve(ranges.size());
    for (const Range& r : ranges) {
        grown.push_back({std::max<std::int64_t>(0, saturating_sub(r.start, margin)),
                         saturating_add(r.end, margin)});
    }
    return mask_ranges(std::move(grown));
}

std::optional<RangeOverlap> check_overlap_range(std::int64_t start, std::int64_t end,
                                                std::int64_t range_start, std::int64_t range_end) {
    if (range_end <= start || end <= range_start) return std::nullopt;
    if (start >= range_start && end <= range_end) return Contained{};
    if (start < range_start && end > range_end) {
        return Splits{diff(range_start, start), diff(end, range_end)};
    }
    if (start < range_start) return CoversEnd{diff(end, range_start)};
    return CoversStart{diff(range_end, start)};
}

std::vector<OverlapPiece> overlap_pieces(const std::vector<Range>& base,
                                         const std::vector<Range>& overlay) {
    std::vector<OverlapPiece> out;
    if (base.empty() || overlay.empty()) {
        const bool is_overlay = base.empty();
        const auto& kept = is_overlay ? overlay : base;
        for (std::size_t i = 0; i < kept.size(); ++i) out.push_back({is_overlay, i, kept[i]});
        return out;
    }
    const std::vector<Range> covered = mask_ranges(overlay);
    for (std::size_t i = 0; i < overlay.size(); ++i) out.push_back({true, i, overlay[i]});
    for (std::size_t i = 0; i < base.size(); ++i) {
        // Joined ranges end in increasing order: the ones ending at or before the base range's
        // start, which the walk would pass over, are skipped at once.
        const auto first = std::partition_point(
            covered.begin(), covered.end(), [&](const Range& r) { return r.end <= base[i].start; });
        const std::span<const Range> rest(first, covered.end());
        for (const Range& piece : open_parts(base[i].start, base[i].end, rest)) {
            out.push_back({false, i, piece});
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const OverlapPiece& a, const OverlapPiece& b) {
        return a.range.start < b.range.start;
    });
    return out;
}

std::vector<RegionCover> change_region_covers(const std::vector<std::vector<Range>>& groups) {
    std::vector<std::int64_t> points;
    for (const auto& g : groups) {
        for (const Range& r : g) {
            points.push_back(r.start);
            points.push_back(r.end);
        }
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());

    std::vector<RegionCover> out;
    for (std::size_t p = 0; p + 1 < points.size(); ++p) {
        RegionCover region{{points[p], points[p + 1]}, {}};
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const auto& group = groups[g];
            for (std::size_t i = 0; i < group.size(); ++i) {
                if (group[i].start <= region.range.start && group[i].end >= region.range.end) {
                    region.covers.emplace_back(g, i);
                    break;
                }
            }
        }
        out.push_back(std::move(region));
    }
    return out;
}

}  // namespace velmora::interval_utils
