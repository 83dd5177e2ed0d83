// The screen-zoom heuristic's candidate arithmetic and hint form.

#include <gtest/gtest.h>

#include "process/main/runtime/heuristics/screen_zoom.hpp"
#include "velmora/log/capture.hpp"

using namespace velmora;
using namespace velmora::main_runtime;
using C = ScreenZoomCandidate;
using Cs = std::vector<ScreenZoomCandidate>;

namespace {

TEST(ScreenZoom, PadAndMerge) {
    struct Case {
        Cs in, out;
    };
    const std::vector<Case> cases{
        {{{10.0, 10.2}}, {{9.0, 12.0}}},                // a short press: lead-in, then 3 s
        {{{0.4, 0.5}}, {{0.0, 3.0}}},                   // the lead-in stops at 0
        {{{10.0, 10.2}, {14.0, 14.1}}, {{9.0, 16.0}}},  // 9-12 and 13-16: a 1 s gap merges
        {{{10.0, 10.2}, {14.5, 14.6}}, {{9.0, 12.0}, {13.5, 16.5}}},
        {{{10.0, 20.0}}, {{9.0, 20.0}}},  // long enough already
    };
    for (const Case& c : cases) EXPECT_EQ(pad_and_merge_screen_zoom_candidates(c.in), c.out);
}

TEST(ScreenZoom, APaddedCandidateIsNeverDroppedForRounding) {
    // Padded, this press starts at s' = 1.7685875619517373, and (s' + 3) - s' rounds to
    // 2.9999999999999996.
    const double s = 2.7685875619517373;
    ASSERT_LT(((s - 1.0) + 3.0) - (s - 1.0), 3.0);
    Cs padded = pad_and_merge_screen_zoom_candidates({{s, s + 0.01}});
    ASSERT_EQ(padded.size(), 1u);
}

TEST(ScreenZoom, DiscardsInvalidCandidatesWithAWarning) {
    log::LogCapture logs;
    Cs list{{5.0, 4.0}, {1.0, 2.0}, {1.0, 4.0}};
    discard_invalid_screen_zoom_candidates(list);
    EXPECT_EQ(list, (Cs{{1.0, 4.0}}));
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "Discarding screen zoom candidate with end time before start: "
                              "ScreenZoomCandidate { absolute_start_time: 5.0, "
                              "absolute_end_time: 4.0 }"));
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "Discarding screen zoom candidate with too short duration: "
                              "ScreenZoomCandidate { absolute_start_time: 1.0, "
                              "absolute_end_time: 2.0 }"));
}

TEST(ScreenZoom, ClipsToTheRange) {
    EXPECT_EQ(clip_screen_zoom_candidates_to_range(
                  {{18.0, 21.0}, {30.0, 33.0}, {17.0, 20.0}, {22.0, 40.0}}, 20.0, 30.0),
              (Cs{{20.0, 21.0}, {22.0, 30.0}}));
}

TEST(ScreenZoom, HintsCarryTheFactorAndAbsoluteEnds) {
    auto hints = screen_zoom_candidates_to_hints({{9.0, 12.0}});
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0].screen_zoom.zoom_factor, 1.5);
    EXPECT_FALSE(hints[0].screen_zoom.focus_point.has_value());
    ASSERT_TRUE(hints[0].range.start.is_absolute() && hints[0].range.end.is_absolute());
    EXPECT_EQ(hints[0].range.start.as_absolute().project_time, 9.0);
    EXPECT_EQ(hints[0].range.end.as_absolute().project_time, 12.0);
    EXPECT_FALSE(hints[0].range.source.has_value());
}

// The plan keeps only each screen clip's media and spans: presses are cut to the span the clip
// shows and moved to its place on the timeline; a media without presses gives nothing; a plan
// without a screen lane warns once the presses are in.
TEST(ScreenZoom, CandidatesFromThePlansScreenWindows) {
    ScreenZoomPlan plan;
    plan.screen = ScreenZoomPlan::Screen::Lane;
    plan.windows = {{"m1", 10.0, 2.0, 6.0}, {"m2", 20.0, 0.0, 5.0}, {"m1", 30.0, 5.0, 9.0}};
    const PressedSegmentMap pressed{{"m1", {{1.0, 2.0}, {5.5, 1.0}, {9.5, 1.0}}}};
    EXPECT_EQ(collect_screen_zoom_candidates(plan, pressed),
              (Cs{{10.0, 11.0}, {13.5, 14.0}, {30.5, 31.5}}));

    log::LogCapture logs;
    for (auto screen : {ScreenZoomPlan::Screen::NoGroup, ScreenZoomPlan::Screen::NoLane}) {
        plan.screen = screen;
        EXPECT_TRUE(collect_screen_zoom_candidates(plan, pressed).empty());
    }
    EXPECT_TRUE(
        logs.contains(log::Level::Warn, "No screen layers found, skipping cursor segments"));
    EXPECT_TRUE(logs.contains(log::Level::Warn, "No screen layer found, skipping cursor segments"));
}

}  // namespace
