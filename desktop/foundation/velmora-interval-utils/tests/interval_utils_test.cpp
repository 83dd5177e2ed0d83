#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>

#include "velmora/interval_utils/interval_utils.hpp"

namespace iu = velmora::interval_utils;
using iu::Range;
using Ranges = std::vector<Range>;

// A record that names its extent otherwise and carries fields of its own.
struct Clip {
    std::string label;
    std::int64_t absolute_start_time = 0;
    std::int64_t absolute_end_time = 0;
    friend bool operator==(const Clip&, const Clip&) = default;
};

template <>
struct velmora::interval_utils::SegmentTraits<Clip> {
    static std::int64_t start(const Clip& c) { return c.absolute_start_time; }
    static std::int64_t end(const Clip& c) { return c.absolute_end_time; }
    static Clip with_range(const Clip& c, std::int64_t s, std::int64_t e) {
        return {c.label, s, e};
    }
};

namespace velmora::interval_utils {
void PrintTo(const Range& r, std::ostream* os) {
    *os << "(" << r.start << ", " << r.end << ")";
}
}  // namespace velmora::interval_utils
void PrintTo(const Clip& c, std::ostream* os) {
    *os << c.label << "(" << c.absolute_start_time << ", " << c.absolute_end_time << ")";
}

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct MaskCase {
    const char* name;
    Ranges input;
    Ranges expected;
};
class MaskTest : public ::testing::TestWithParam<MaskCase> {};
TEST_P(MaskTest, SortsAndJoins) {
    EXPECT_EQ(iu::mask(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskTest,
    ::testing::Values(MaskCase{"empty", {}, {}},
                      MaskCase{"overlap_unsorted", {{4, 9}, {0, 5}}, {{0, 9}}},
                      MaskCase{"apart", {{0, 5}, {6, 8}}, {{0, 5}, {6, 8}}},
                      MaskCase{"inside", {{0, 10}, {2, 3}}, {{0, 10}}},
                      MaskCase{"touching", {{5, 8}, {0, 5}}, {{0, 8}}},
                      MaskCase{"zero_length_kept", {{3, 3}}, {{3, 3}}},
                      MaskCase{"zero_length_inside", {{0, 4}, {2, 2}, {7, 9}}, {{0, 4}, {7, 9}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SubtractCase {
    const char* name;
    Range segment;
    Ranges ranges;
    Ranges expected;
};
class SubtractTest : public ::testing::TestWithParam<SubtractCase> {};
TEST_P(SubtractTest, KeepsPiecesOutsideTheRanges) {
    const auto& c = GetParam();
    const Clip clip{"A", c.segment.start, c.segment.end};
    std::vector<Clip> expected;
    for (const Range& r : c.expected) expected.push_back({"A", r.start, r.end});
    EXPECT_EQ(iu::subtract_mask(clip, c.ranges), expected);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, SubtractTest,
    ::testing::Values(
        SubtractCase{"two_holes", {0, 10}, {{6, 8}, {2, 4}}, {{0, 2}, {4, 6}, {8, 10}}},
        SubtractCase{"all_covered", {0, 10}, {{0, 10}}, {}},
        SubtractCase{"touching_after", {0, 10}, {{10, 12}}, {{0, 10}}},
        SubtractCase{"touching_before", {0, 10}, {{-3, 0}}, {{0, 10}}},
        SubtractCase{"zero_length_splits", {0, 10}, {{5, 5}}, {{0, 5}, {5, 10}}},
        SubtractCase{"covers_start", {5, 10}, {{0, 7}}, {{7, 10}}},
        SubtractCase{"nested_ranges", {0, 10}, {{2, 6}, {3, 4}, {5, 7}}, {{0, 2}, {7, 10}}},
        SubtractCase{"no_ranges_keeps_zero_length", {4, 4}, {}, {{4, 4}}},
        SubtractCase{"zero_length_segment_vanishes", {4, 4}, {{0, 1}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OverlapSegments, OverlayKeepsItsExtentAndSortsAheadOfBase) {
    const std::vector<Clip> base{{"A", 0, 10}};
    const std::vector<Clip> overlay{{"B", 3, 5}};
    EXPECT_EQ(iu::overlap_segments(base, overlay),
              (std::vector<Clip>{{"A", 0, 3}, {"B", 3, 5}, {"A", 5, 10}}));

    // Equal starts: overlay first; a zero-length base segment yields nothing.
    const std::vector<Clip> base2{{"A", 0, 4}, {"Z", 8, 8}, {"C", 6, 12}};
    const std::vector<Clip> overlay2{{"B", 10, 14}, {"D", 0, 2}};
    EXPECT_EQ(iu::overlap_segments(base2, overlay2),
              (std::vector<Clip>{{"D", 0, 2}, {"A", 2, 4}, {"C", 6, 10}, {"B", 10, 14}}));
}

TEST(OverlapSegments, EmptySideReturnsTheOtherUnsorted) {
    const std::vector<Clip> unsorted{{"B", 5, 6}, {"A", 0, 1}};
    EXPECT_EQ(iu::overlap_segments({}, unsorted), unsorted);
    EXPECT_EQ(iu::overlap_segments(unsorted, {}), unsorted);
}

// overlap_pieces against its plain form (every base range walked over the joined overlay from
// the first joined range not ending by the base start, then one stable sort by start) on seeded
// random lists: sorted and unsorted, with ties, touching, zero-length and reversed ranges.
std::vector<iu::OverlapPiece> overlap_pieces_reference(const Ranges& base, const Ranges& overlay) {
    std::vector<iu::OverlapPiece> out;
    if (base.empty() || overlay.empty()) {
        const bool is_overlay = base.empty();
        const Ranges& kept = is_overlay ? overlay : base;
        for (std::size_t i = 0; i < kept.size(); ++i) out.push_back({is_overlay, i, kept[i]});
        return out;
    }
    const Ranges joined = iu::mask_ranges(overlay);
    for (std::size_t i = 0; i < overlay.size(); ++i) out.push_back({true, i, overlay[i]});
    for (std::size_t i = 0; i < base.size(); ++i) {
        const auto first = std::partition_point(
            joined.begin(), joined.end(), [&](const Range& r) { return r.end <= base[i].start; });
        const Ranges rest(first, joined.end());
        if (rest.empty()) {  // the gaps of an empty mask are the range even when reversed
            if (base[i].start < base[i].end) out.push_back({false, i, base[i]});
            continue;
        }
        for (const Range& piece : iu::mask_gaps_in_range(rest, base[i].start, base[i].end))
            out.push_back({false, i, piece});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.range.start < b.range.start; });
    return out;
}

TEST(OverlapSegments, PiecesMatchThePlainDefinitionOnRandomLists) {
    std::mt19937_64 rng(20261217);
    auto draw = [&](std::size_t most, bool sorted) {
        Ranges out(rng() % (most + 1));
        std::int64_t at = 0;
        for (Range& r : out) {
            at = sorted ? at + std::int64_t(rng() % 4) : std::int64_t(rng() % 40);
            const auto shape = rng() % 8;
            const std::int64_t length = shape == 0 ? 0 : shape == 1 ? -2 : std::int64_t(rng() % 9);
            r = {at, at + length};
        }
        return out;
    };
    for (int round = 0; round < 3000; ++round) {
        const Ranges base = draw(12, round % 3 != 0);
        const Ranges overlay = draw(8, round % 4 != 0);
        const auto got = iu::overlap_pieces(base, overlay);
        const auto want = overlap_pieces_reference(base, overlay);
        ASSERT_EQ(got.size(), want.size()) << "round " << round;
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].overlay, want[i].overlay) << "round " << round << " piece " << i;
            ASSERT_EQ(got[i].index, want[i].index) << "round " << round << " piece " << i;
            ASSERT_EQ(got[i].range, want[i].range) << "round " << round << " piece " << i;
        }
    }
}

struct GapsCase {
    const char* name;
    Ranges mask;
    Range range;
    Ranges expected;
};
class GapsTest : public ::testing::TestWithParam<GapsCase> {};
TEST_P(GapsTest, FindsUncoveredParts) {
    const auto& c = GetParam();
    EXPECT_EQ(iu::mask_gaps_in_range(c.mask, c.range.start, c.range.end), c.expected);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, GapsTest,
    ::testing::Values(GapsCase{"holes", {{2, 4}, {6, 8}}, {0, 10}, {{0, 2}, {4, 6}, {8, 10}}},
                      GapsCase{"covered", {{0, 10}}, {2, 5}, {}},
                      GapsCase{"empty_mask_zero_range", {}, {3, 3}, {{3, 3}}},
                      GapsCase{"empty_mask_inverted_range", {}, {5, 2}, {{5, 2}}},
                      GapsCase{"mask_before_zero_range", {{0, 1}}, {3, 3}, {}},
                      GapsCase{"mask_beyond_range", {{12, 15}}, {0, 10}, {{0, 10}}},
                      GapsCase{"mask_overhangs", {{-5, 2}, {9, 20}}, {0, 10}, {{2, 9}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct GrowCase {
    const char* name;
    Ranges input;
    std::int64_t margin;
    Ranges expected;
};
class GrowTest : public ::testing::TestWithParam<GrowCase> {};
TEST_P(GrowTest, WidensAndJoins) {
    const auto& c = GetParam();
    EXPECT_EQ(iu::grow_segments(c.input, c.margin), c.expected);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, GrowTest,
    ::testing::Values(
        GrowCase{"empty", {}, 5, {}},
        GrowCase{"joined_by_margin", {{25, 30}, {10, 20}}, 5, {{5, 35}}},
        GrowCase{"clamped_at_zero", {{3, 8}}, 5, {{0, 13}}},
        GrowCase{"speech_margin", {{1000, 2000}, {3100, 4000}}, 500, {{500, 2500}, {2600, 4500}}},
        GrowCase{"end_saturates", {{kMax - 2, kMax}}, 5, {{kMax - 7, kMax}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct OverlapCase {
    const char* name;
    Range segment;
    Range range;
    std::optional<iu::RangeOverlap> expected;
};
class CheckOverlapTest : public ::testing::TestWithParam<OverlapCase> {};
TEST_P(CheckOverlapTest, Classifies) {
    const auto& c = GetParam();
    EXPECT_EQ(iu::check_overlap_range(c.segment.start, c.segment.end, c.range.start, c.range.end),
              c.expected);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckOverlapTest,
    ::testing::Values(OverlapCase{"touching_after", {0, 10}, {10, 20}, std::nullopt},
                      OverlapCase{"touching_before", {10, 20}, {0, 10}, std::nullopt},
                      OverlapCase{"contained", {2, 8}, {0, 10}, iu::Contained{}},
                      OverlapCase{"equal_is_contained", {0, 10}, {0, 10}, iu::Contained{}},
                      OverlapCase{"splits", {0, 10}, {3, 5}, iu::Splits{3, 5}},
                      OverlapCase{"covers_start", {5, 15}, {0, 10}, iu::CoversStart{5}},
                      OverlapCase{"covers_start_same_end", {5, 15}, {5, 10}, iu::CoversStart{5}},
                      OverlapCase{"covers_end", {0, 10}, {5, 15}, iu::CoversEnd{5}},
                      OverlapCase{"covers_end_same_end", {0, 10}, {5, 10}, iu::CoversEnd{5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OverlapChangeRegions, ListsCoveringSegmentsPerGroupInOrder) {
    const std::vector<std::vector<Clip>> groups{{{"A", 0, 10}}, {{"B", 5, 15}}};
    const auto regions = iu::overlap_change_regions(groups);
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[0].start, 0);
    EXPECT_EQ(regions[0].end, 5);
    EXPECT_EQ(regions[0].segments, (std::vector<Clip>{{"A", 0, 10}}));
    EXPECT_EQ(regions[1].start, 5);
    EXPECT_EQ(regions[1].end, 10);
    EXPECT_EQ(regions[1].segments, (std::vector<Clip>{{"A", 0, 10}, {"B", 5, 15}}));
    EXPECT_EQ(regions[2].start, 10);
    EXPECT_EQ(regions[2].end, 15);
    EXPECT_EQ(regions[2].segments, (std::vector<Clip>{{"B", 5, 15}}));
}

TEST(OverlapChangeRegions, UncoveredRegionsAndFirstMatchPerGroup) {
    // A gap between 4 and 6 still yields a region; a group with two covering segments lists
    // only the first of them.
    const std::vector<std::vector<Clip>> groups{{{"A", 0, 4}, {"C", 6, 8}},
                                                {{"B", 0, 8}, {"D", 0, 8}}};
    const auto regions = iu::overlap_change_regions(groups);
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[1].start, 4);
    EXPECT_EQ(regions[1].end, 6);
    EXPECT_EQ(regions[1].segments, (std::vector<Clip>{{"B", 0, 8}}));
    EXPECT_EQ(regions[2].segments, (std::vector<Clip>{{"C", 6, 8}, {"B", 0, 8}}));

    EXPECT_TRUE(iu::overlap_change_regions(std::vector<std::vector<Clip>>{}).empty());
    EXPECT_TRUE(iu::overlap_change_regions(std::vector<std::vector<Clip>>{{{"Z", 3, 3}}}).empty());
}

TEST(SegmentTraits, DefaultFitsStartEndMembers) {
    struct Plain {
        int tag;
        std::int64_t start;
        std::int64_t end;
    };
    const auto pieces = iu::subtract_mask(Plain{7, 0, 10}, Ranges{{2, 3}});
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1].tag, 7);
    EXPECT_EQ(pieces[1].start, 3);
    EXPECT_EQ(pieces[1].end, 10);
}

}  // namespace
