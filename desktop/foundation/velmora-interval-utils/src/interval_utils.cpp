#include "velmora/interval_utils/interval_utils.hpp"

#include <algorithm>
#include <limits>
#include <span>

namespace velmora::interval_utils {
namespace {

bool starts_before(const Range& a, const Range& b) {
    return a.start < b.start;
}

void sort_by_start(std::vector<Range>& ranges) {
    // Ranges usually come sorted already; a stable sort leaves those as they are.
    if (std::is_sorted(ranges.begin(), ranges.end(), starts_before)) return;
    std::stable_sort(ranges.begin(), ranges.end(), starts_before);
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

// The walk shared by subtract_ranges, mask_gaps_in_range and overlap_pieces: hands `keep` the
// parts of [start, end) that the sorted `covers` leave open, in increasing order.
template <typename Keep>
void walk_open_parts(std::int64_t start, std::int64_t end, std::span<const Range> covers,
                     Keep keep) {
    std::int64_t cursor = start;
    for (const Range& r : covers) {
        if (r.end <= cursor) continue;
        if (r.start >= end) break;
        if (r.start > cursor) keep(Range{cursor, r.start});
        cursor = r.end;
    }
    if (cursor < end) keep(Range{cursor, end});
}

std::vector<Range> open_parts(std::int64_t start, std::int64_t end, std::span<const Range> covers) {
    std::vector<Range> out;
    walk_open_parts(start, end, covers, [&](Range piece) { out.push_back(piece); });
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

    // The pieces of every base range that the joined overlay leaves open, in base order.
    std::vector<OverlapPiece> pieces;
    pieces.reserve(base.size() + covered.size());
    bool pieces_sorted = true;
    // Joined ranges of positive length end in increasing order: the ones ending at or before a
    // base range's start, which the walk would pass over, are skipped at once. While base
    // starts do not decrease, the first one left only moves forward.
    const bool ends_sorted =
        std::is_sorted(covered.begin(), covered.end(),
                       [](const Range& a, const Range& b) { return a.end < b.end; });
    std::size_t first = 0;
    for (std::size_t i = 0; i < base.size(); ++i) {
        const Range& range = base[i];
        if (!ends_sorted || (i > 0 && range.start < base[i - 1].start)) {
            first = static_cast<std::size_t>(
                std::partition_point(covered.begin(), covered.end(),
                                     [&](const Range& r) { return r.end <= range.start; }) -
                covered.begin());
        } else {
            while (first < covered.size() && covered[first].end <= range.start) ++first;
        }
        const std::span<const Range> rest(covered.begin() + static_cast<std::ptrdiff_t>(first),
                                          covered.end());
        walk_open_parts(range.start, range.end, rest, [&](Range piece) {
            if (!pieces.empty() && piece.start < pieces.back().range.start) pieces_sorted = false;
            pieces.push_back({false, i, piece});
        });
    }

    // A stable sort by start of the overlay followed by the pieces. When both are sorted
    // already, that is their merge with the overlay first among equal starts.
    out.reserve(overlay.size() + pieces.size());
    if (pieces_sorted && std::is_sorted(overlay.begin(), overlay.end(), starts_before)) {
        std::size_t o = 0;
        for (const OverlapPiece& piece : pieces) {
            for (; o < overlay.size() && overlay[o].start <= piece.range.start; ++o) {
                out.push_back({true, o, overlay[o]});
            }
            out.push_back(piece);
        }
        for (; o < overlay.size(); ++o) out.push_back({true, o, overlay[o]});
        return out;
    }
    for (std::size_t i = 0; i < overlay.size(); ++i) out.push_back({true, i, overlay[i]});
    out.insert(out.end(), pieces.begin(), pieces.end());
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
