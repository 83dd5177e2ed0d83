#pragma once

// The render timeline: the records (generated from model/timeline.model), the empty timeline,
// the cheap copy that shares every track, the layer ids a layout uses and the development
// export's JSON text.

#include <string>
#include <string_view>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/render/model/timeline.hpp"

namespace velmora::render {

// No tracks in the two lists and three new empty single tracks: what a missing project renders.
RenderTimeline new_render_timeline();

// New lists holding the same shared tracks, and the same three single tracks: no track or
// segment is copied, so the copy is cheap and may go to another thread.
RenderTimeline clone_render_timeline(const RenderTimeline& timeline);

// The layer ids the layout uses, viewing into the kind: Fullscreen its layer; Corner the main,
// then the corner layer; Side and FloatingSide the main, then the side layer (each when
// present); Custom every source's id in list order.
std::vector<std::string_view> layout_layer_ids(const RenderLayoutKind& kind);

// The debug text of a layout kind, as error messages show it.
std::string format_render_layout_kind(const RenderLayoutKind& kind);

// Writes the timeline as pretty JSON (two-space indent, keys in record order, null for absent
// values) onto the end of `sink`. Paths are bytes until here: one that is not UTF-8 stops the
// write with "path contains invalid UTF-8 characters", and nothing of the timeline is written.
Status write_render_timeline_json(const RenderTimeline& timeline, std::string& sink);

// The development export's text of a timeline; a failure reads
// "Failed to serialize timeline to JSON: <error>".
Result<std::string> render_timeline_export_text(const RenderTimeline& timeline);

// The compact JSON of a frame's boxes ({"layers":[...]}, keys in record order).
std::string write_video_metadata(const VideoMetadata& metadata);

}  // namespace velmora::render
