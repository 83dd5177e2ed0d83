#pragma once

// The bridge from the editing model to the render pipeline: a project of the store becomes a
// render timeline in absolute seconds (the resolver decides where segments go; this module
// looks every clip up and fills in files, offsets and settings), and the small conversions the
// playback service and the exports share with it.

#include <filesystem>
#include <optional>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/render/timeline.hpp"
#include "velmora/store/model/project.hpp"
#include "velmora/store/timeline.hpp"

namespace velmora::shared::timeline::render {

namespace fs = std::filesystem;

struct RenderSegments {
    velmora::render::RenderTimeline timeline;
    double duration = 0.0;  // seconds
};

// The project's render timeline and duration. Only a resolver failure fails (its error as it
// is); a segment whose scene, take, clip or media is missing, or that has the wrong kind for
// its lane, is logged at error level (target velmora::shared::timeline::render) and left out,
// and every lane keeps its track. With `suppress_selected_transitions`, a layout whose segment
// is selected in the project's timeline selection is entered without a transition.
Result<RenderSegments> build_render_segments(const store::Project& project,
                                             bool suppress_selected_transitions);

// The conversion step of `build_render_segments` over a resolution of `project` (which it
// refers into).
RenderSegments render_segments_from_resolved(const store::Project& project,
                                             const store::ResolvedProjectTimeline& resolved,
                                             bool suppress_selected_transitions);

// A store layout as the renderer's: sources become layer labels, a corner is always at the
// bottom right and a side always after; no floating side is made. Absent stays absent.
std::optional<velmora::render::RenderLayoutKind> to_render_layout_kind(
    const std::optional<store::LayoutKind>& kind);

// One render layer per custom source, in order: its label, the ratios narrowed to f32, the
// optional flags false when absent.
std::vector<velmora::render::RenderLayoutLayer> build_custom_render_layers(
    const std::vector<store::CustomLayoutSource>& sources);

// Equality of source keys: the same variant with equal paths (both absent counts as equal) and,
// for Video, the same cursor path and synthetic-cursor flag.
bool equal_video_segment_kinds(const velmora::render::VideoSegmentKind& a,
                               const velmora::render::VideoSegmentKind& b);

struct NoiseCancellingModelPaths {
    fs::path deepfilternet;
    fs::path nnnoiseless;
};

// The two model files in the `resources` directory beside the executable. A missing
// "nnnoiseless.rnn" fails with "Resource not found: <path>". The DeepFilterNet archive's path
// is handed on even when the file is missing (no build ships it yet); the audio filter that
// reads it reports the file error, and the nnnoiseless filter still works.
Result<NoiseCancellingModelPaths> resolve_noise_cancelling_model_paths();
// The same beside a given executable directory.
Result<NoiseCancellingModelPaths> resolve_noise_cancelling_model_paths(
    const fs::path& executable_directory);

}  // namespace velmora::shared::timeline::render
