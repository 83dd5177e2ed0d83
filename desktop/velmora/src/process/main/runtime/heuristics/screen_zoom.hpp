#pragma once
// The screen-zoom heuristic: where a project's timeline should zoom into the screen recording,
// from the stretches during which a mouse button was held while recording. It reads the
// project and the cursor recordings and changes nothing.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/store/model/command_payloads.hpp"
#include "velmora/store/model/project.hpp"
#include "velmora/store/timeline.hpp"

namespace velmora::main_runtime {

inline constexpr std::string_view kScreenZoomTarget =
    "velmora::process::main::runtime::heuristics::screen_zoom";

inline constexpr double kZoomJoinGap = 0.1;
inline constexpr double kZoomLeadIn = 1.0;
inline constexpr double kZoomMinimumLength = 3.0;
inline constexpr double kZoomMergeTolerance = 1.0;
inline constexpr double kZoomFactor = 1.5;

// One suggested zoom stretch, in seconds of project time.
struct ScreenZoomCandidate {
    double absolute_start_time = 0;
    double absolute_end_time = 0;
    friend bool operator==(const ScreenZoomCandidate&, const ScreenZoomCandidate&) = default;
};
// `ScreenZoomCandidate { absolute_start_time: 9.0, absolute_end_time: 12.0 }`
std::string debug_text(const ScreenZoomCandidate& candidate);

// (start, duration) in the time of one cursor recording.
using PressedSegment = std::pair<double, double>;
using CursorPathMap = std::map<std::string, std::string>;
using PressedSegmentMap = std::map<std::string, std::vector<PressedSegment>>;

// One clip of the first screen lane: where it starts on the timeline (seconds) and the span
// of its media it shows (media seconds).
struct ScreenClipWindow {
    std::string media;
    double absolute_start = 0;
    double window_start = 0;
    double window_end = 0;
};

// All the hints need of a project, taken while the store is read, so that neither a copy of
// the project nor a lock is held while the cursor recordings are analysed.
struct ScreenZoomPlan {
    enum class Screen { NoGroup, NoLane, Lane };
    CursorPathMap paths;
    Screen screen = Screen::NoGroup;
    std::vector<ScreenClipWindow> windows;
    // The requested range in ticks, or its conversion error (reported after the analysis).
    std::optional<Result<std::pair<store::Ticks, store::Ticks>>> range;
};

// Resolves the timeline and notes the cursor recordings, the screen lane's clips and the range.
Result<ScreenZoomPlan> plan_screen_zoom_hints(const store::Project& project,
                                              const std::optional<store::TimelineRange>& range);

// Analyses each cursor recording once (one job on the blocking pool), then collects, widens,
// merges, validates and (with a range) clips the candidates.
runtime::Task<Result<std::vector<store::ScreenZoomHint>>> generate_screen_zoom_hints(
    ScreenZoomPlan plan);
// The plan of the project, then the hints of the plan.
runtime::Task<Result<std::vector<store::ScreenZoomHint>>> generate_screen_zoom_hints(
    const store::Project& project, std::optional<store::TimelineRange> range);

CursorPathMap collect_cursor_tracking_paths(const store::Project& project);
PressedSegmentMap load_all_cursor_pressed_segments(const CursorPathMap& paths);
Result<std::vector<PressedSegment>> load_cursor_pressed_segments(const std::string& path);
std::vector<ScreenZoomCandidate> collect_screen_zoom_candidates(
    const store::Project& project, const store::ResolvedProjectTimeline& timeline,
    const PressedSegmentMap& pressed);
std::vector<ScreenZoomCandidate> collect_screen_zoom_candidates(const ScreenZoomPlan& plan,
                                                                const PressedSegmentMap& pressed);
std::vector<ScreenZoomCandidate> pad_and_merge_screen_zoom_candidates(
    std::vector<ScreenZoomCandidate> candidates);
// Drops a candidate whose end is before its start, or that is shorter than 3 s; the comparison
// allows for the rounding of a padded length ((s + 3) − s may come out just below 3).
void discard_invalid_screen_zoom_candidates(std::vector<ScreenZoomCandidate>& candidates);
std::vector<ScreenZoomCandidate> clip_screen_zoom_candidates_to_range(
    const std::vector<ScreenZoomCandidate>& candidates, double start, double end);
std::vector<store::ScreenZoomHint> screen_zoom_candidates_to_hints(
    const std::vector<ScreenZoomCandidate>& candidates);

}  // namespace velmora::main_runtime
