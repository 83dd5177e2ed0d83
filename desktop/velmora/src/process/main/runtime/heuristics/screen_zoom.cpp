#include "process/main/runtime/heuristics/screen_zoom.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "velmora/capture/cursor_recording.hpp"
#include "velmora/log/log.hpp"
#include "velmora/model/model.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/clip_ref.hpp"
#include "velmora/store/lookup.hpp"

namespace velmora::main_runtime {

namespace {

constexpr double kTicksPerSecond = 10000.0;
// A padded candidate is s' .. s' + 3, whose length may round to just below 3.
constexpr double kLengthSlack = 1e-9;

using store::clip_ref;
using store::ClipRef;

const store::Clip* find_clip(const store::Project& project, const ClipRef& ref) {
    return store::find_clip(project, *ref.scene_id, *ref.take_id, *ref.clip_id);
}

std::string number(double v) {
    std::string out;
    model::DebugOut debug(out);
    model::write_debug_f64(debug, v);
    return out;
}

}  // namespace

std::string debug_text(const ScreenZoomCandidate& c) {
    return "ScreenZoomCandidate { absolute_start_time: " + number(c.absolute_start_time) +
           ", absolute_end_time: " + number(c.absolute_end_time) + " }";
}

CursorPathMap collect_cursor_tracking_paths(const store::Project& project) {
    CursorPathMap paths;
    for (const auto& [scene_key, scene] : project.scenes) {
        for (const auto& [segment_key, segment] : scene.timeline.segments) {
            auto ref = clip_ref(segment.kind);
            if (!ref) continue;
            const store::Clip* clip = find_clip(project, *ref);
            if (clip == nullptr) continue;
            const store::Media* media = store::find_media(project, clip->media);
            if (media == nullptr || !media->cursor_tracking_location) continue;
            paths.emplace(media->id, *media->cursor_tracking_location);
        }
    }
    return paths;
}

Result<std::vector<PressedSegment>> load_cursor_pressed_segments(const std::string& path) {
    auto analysis = VELMORA_TRY(capture::analyze_cursor_recording(path));
    std::vector<PressedSegment> out;
    out.reserve(analysis.press_segments.size());
    for (const auto& s : analysis.press_segments) out.emplace_back(s.start, s.duration);
    return out;
}

PressedSegmentMap load_all_cursor_pressed_segments(const CursorPathMap& paths) {
    PressedSegmentMap out;
    for (const auto& [media_id, path] : paths) {
        auto segments = load_cursor_pressed_segments(path);
        if (!segments.ok()) {
            log::error(kScreenZoomTarget,
                       "Failed to load cursor pressed segments for media {}, skipping: {}",
                       media_id, segments.error().chain_text());
            continue;
        }
        out.emplace(media_id, std::move(*segments));
    }
    return out;
}

namespace {

// The first screen lane's clips with the span of their media each shows.
void note_screen_windows(const store::Project& project,
                         const store::ResolvedProjectTimeline& timeline, ScreenZoomPlan& plan) {
    const store::TrackGroup<store::VideoContentKind>* screen = nullptr;
    for (const auto& group : timeline.video_tracks) {
        if (group.content_kind == store::VideoContentKind::Screen) {
            screen = &group;
            break;
        }
    }
    if (screen == nullptr) {
        plan.screen = ScreenZoomPlan::Screen::NoGroup;
        return;
    }
    if (screen->tracks.empty()) {
        plan.screen = ScreenZoomPlan::Screen::NoLane;
        return;
    }
    plan.screen = ScreenZoomPlan::Screen::Lane;
    plan.windows.reserve(screen->tracks.front().size());
    for (const store::AbsoluteSegment& entry : screen->tracks.front()) {
        auto ref = clip_ref(entry.segment->kind);
        if (!ref) continue;
        const store::Clip* clip = find_clip(project, *ref);
        if (clip == nullptr) continue;
        const double window_start = clip->start_offset + ref->clip_start;
        plan.windows.push_back({clip->media,
                                static_cast<double>(entry.absolute_start_time) / kTicksPerSecond,
                                window_start, window_start + entry.segment->duration});
    }
}

}  // namespace

std::vector<ScreenZoomCandidate> collect_screen_zoom_candidates(
    const store::Project& project, const store::ResolvedProjectTimeline& timeline,
    const PressedSegmentMap& pressed) {
    ScreenZoomPlan plan;
    note_screen_windows(project, timeline, plan);
    return collect_screen_zoom_candidates(plan, pressed);
}

std::vector<ScreenZoomCandidate> collect_screen_zoom_candidates(const ScreenZoomPlan& plan,
                                                                const PressedSegmentMap& pressed) {
    if (plan.screen == ScreenZoomPlan::Screen::NoGroup) {
        log::warn(kScreenZoomTarget, "No screen layers found, skipping cursor segments");
        return {};
    }
    if (plan.screen == ScreenZoomPlan::Screen::NoLane) {
        log::warn(kScreenZoomTarget, "No screen layer found, skipping cursor segments");
        return {};
    }
    std::vector<ScreenZoomCandidate> candidates;
    for (const ScreenClipWindow& window : plan.windows) {
        auto presses = pressed.find(window.media);
        if (presses == pressed.end()) continue;
        for (const auto& [s, d] : presses->second) {
            const double e = s + d;
            if (!(s < window.window_end && e > window.window_start)) continue;
            const double cut_start = std::max(s, window.window_start);
            const double cut_end = std::min(e, window.window_end);
            const double start = window.absolute_start + (cut_start - window.window_start);
            candidates.push_back({start, start + (cut_end - cut_start)});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return std::strong_order(a.absolute_start_time, b.absolute_start_time) < 0;
    });
    // Each candidate followed closely by the next reaches to the next one's end; the next one
    // stays at its own place, and the merge below folds the overlap.
    std::vector<ScreenZoomCandidate> joined;
    joined.reserve(candidates.size());
    for (std::size_t j = 0; j < candidates.size(); ++j) {
        if (j + 1 < candidates.size() && std::abs(candidates[j + 1].absolute_start_time -
                                                  candidates[j].absolute_end_time) < kZoomJoinGap) {
            joined.push_back(
                {candidates[j].absolute_start_time, candidates[j + 1].absolute_end_time});
        } else {
            joined.push_back(candidates[j]);
        }
    }
    return joined;
}

std::vector<ScreenZoomCandidate> pad_and_merge_screen_zoom_candidates(
    std::vector<ScreenZoomCandidate> candidates) {
    std::vector<ScreenZoomCandidate> merged;
    for (ScreenZoomCandidate c : candidates) {
        c.absolute_start_time = std::max(c.absolute_start_time - kZoomLeadIn, 0.0);
        if (c.absolute_end_time - c.absolute_start_time < kZoomMinimumLength) {
            c.absolute_end_time = c.absolute_start_time + kZoomMinimumLength;
        }
        auto into = std::find_if(merged.begin(), merged.end(), [&](const ScreenZoomCandidate& m) {
            return m.absolute_end_time + kZoomMergeTolerance >= c.absolute_start_time &&
                   c.absolute_end_time + kZoomMergeTolerance >= m.absolute_start_time;
        });
        if (into == merged.end()) {
            merged.push_back(c);
        } else {
            into->absolute_end_time = std::max(into->absolute_end_time, c.absolute_end_time);
            into->absolute_start_time = std::min(into->absolute_start_time, c.absolute_start_time);
        }
    }
    discard_invalid_screen_zoom_candidates(merged);
    return merged;
}

void discard_invalid_screen_zoom_candidates(std::vector<ScreenZoomCandidate>& candidates) {
    std::erase_if(candidates, [](const ScreenZoomCandidate& c) {
        if (c.absolute_start_time > c.absolute_end_time) {
            log::warn(kScreenZoomTarget,
                      "Discarding screen zoom candidate with end time before start: {}",
                      debug_text(c));
            return true;
        }
        if (c.absolute_end_time - c.absolute_start_time < kZoomMinimumLength - kLengthSlack) {
            log::warn(kScreenZoomTarget,
                      "Discarding screen zoom candidate with too short duration: {}",
                      debug_text(c));
            return true;
        }
        return false;
    });
}

std::vector<ScreenZoomCandidate> clip_screen_zoom_candidates_to_range(
    const std::vector<ScreenZoomCandidate>& candidates, double start, double end) {
    std::vector<ScreenZoomCandidate> out;
    for (const ScreenZoomCandidate& c : candidates) {
        if (c.absolute_start_time >= end || c.absolute_end_time <= start) continue;
        out.push_back({std::max(c.absolute_start_time, start), std::min(c.absolute_end_time, end)});
    }
    return out;
}

std::vector<store::ScreenZoomHint> screen_zoom_candidates_to_hints(
    const std::vector<ScreenZoomCandidate>& candidates) {
    std::vector<store::ScreenZoomHint> hints;
    hints.reserve(candidates.size());
    for (const ScreenZoomCandidate& c : candidates) {
        store::ScreenZoomHint hint;
        hint.screen_zoom.zoom_factor = kZoomFactor;
        hint.screen_zoom.focus_point = std::nullopt;
        hint.range.start = store::TimelinePosition::make_absolute({c.absolute_start_time});
        hint.range.end = store::TimelinePosition::make_absolute({c.absolute_end_time});
        hint.range.source = std::nullopt;
        hints.push_back(std::move(hint));
    }
    return hints;
}

Result<ScreenZoomPlan> plan_screen_zoom_hints(const store::Project& project,
                                              const std::optional<store::TimelineRange>& range) {
    log::info(kScreenZoomTarget, "Calculating screen zoom hints...");
    auto resolved = store::resolve_project_timeline(project);
    if (!resolved.ok()) return Err(resolved.error().context("Failed to resolve timeline"));
    ScreenZoomPlan plan;
    plan.paths = collect_cursor_tracking_paths(project);
    note_screen_windows(project, *resolved, plan);
    if (range) {
        auto start = store::absolute_position_ticks(*resolved, range->start);
        auto end = start.ok() ? store::absolute_position_ticks(*resolved, range->end)
                              : Result<store::Ticks>(start.error());
        if (!end.ok()) {
            plan.range = Result<std::pair<store::Ticks, store::Ticks>>(std::move(end).error());
        } else {
            plan.range = std::pair{*start, *end};
        }
    }
    return plan;
}

runtime::Task<Result<std::vector<store::ScreenZoomHint>>> generate_screen_zoom_hints(
    ScreenZoomPlan plan) {
    log::info(kScreenZoomTarget, "Loading {} cursor paths...", plan.paths.size());
    auto loading = runtime::spawn_blocking(
        [paths = std::move(plan.paths)] { return load_all_cursor_pressed_segments(paths); });
    Result<PressedSegmentMap> pressed = co_await std::move(loading);
    if (!pressed.ok()) {
        co_return Err(pressed.error().context("Failed to load cursor pressed segments"));
    }
    log::info(kScreenZoomTarget, "Resolved {} medias cursor pressed segments.", pressed->size());
    auto candidates =
        pad_and_merge_screen_zoom_candidates(collect_screen_zoom_candidates(plan, *pressed));
    if (plan.range) {
        if (!plan.range->ok()) co_return Err(std::move(*plan.range).error());
        const auto [start, end] = plan.range->value();
        candidates = clip_screen_zoom_candidates_to_range(
            candidates, static_cast<double>(start) / kTicksPerSecond,
            static_cast<double>(end) / kTicksPerSecond);
    }
    auto hints = screen_zoom_candidates_to_hints(candidates);
    log::info(kScreenZoomTarget, "Generated {} screen zoom hints.", hints.size());
    co_return hints;
}

runtime::Task<Result<std::vector<store::ScreenZoomHint>>> generate_screen_zoom_hints(
    const store::Project& project, std::optional<store::TimelineRange> range) {
    auto plan = plan_screen_zoom_hints(project, range);
    if (!plan.ok()) co_return Err(std::move(plan).error());
    auto generating = generate_screen_zoom_hints(std::move(plan).value());
    co_return co_await std::move(generating);
}

}  // namespace velmora::main_runtime
