#include "velmora/render/timeline.hpp"

#include "velmora/base/utf8.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::render {

RenderTimeline new_render_timeline() {
    return RenderTimeline{
        .layout = model::Shared<RenderLayoutTrack>(RenderLayoutTrack{}),
        .background = model::Shared<RenderBackgroundTrack>(RenderBackgroundTrack{}),
        .video = {},
        .audio = {},
        .screen_zoom = model::Shared<RenderZoomTrack>(RenderZoomTrack{}),
    };
}

RenderTimeline clone_render_timeline(const RenderTimeline& timeline) {
    // Shared<T> copies share their value; the vectors are new lists of the same handles.
    return timeline;
}

std::vector<std::string_view> layout_layer_ids(const RenderLayoutKind& kind) {
    std::vector<std::string_view> ids;
    const auto add = [&ids](const std::optional<std::string>& id) {
        if (id) ids.emplace_back(*id);
    };
    switch (kind.kind()) {
        case RenderLayoutKind::Kind::Custom:
            ids.reserve(kind.as_custom().sources.size());
            for (const auto& source : kind.as_custom().sources) ids.emplace_back(source.id);
            break;
        case RenderLayoutKind::Kind::Fullscreen:
            add(kind.as_fullscreen().layer);
            break;
        case RenderLayoutKind::Kind::Corner:
            add(kind.as_corner().main_layer);
            add(kind.as_corner().corner_layer);
            break;
        case RenderLayoutKind::Kind::Side:
            add(kind.as_side().main_layer);
            add(kind.as_side().side_layer);
            break;
        case RenderLayoutKind::Kind::FloatingSide:
            add(kind.as_floating_side().main_layer);
            add(kind.as_floating_side().side_layer);
            break;
    }
    return ids;
}

std::string format_render_layout_kind(const RenderLayoutKind& kind) {
    return debug_text(kind);
}

namespace {

bool path_ok(const std::optional<std::string>& path) {
    return !path || is_valid_utf8(*path);
}

// Every path the writer would put out, checked before anything is written.
bool paths_are_utf8(const RenderTimeline& timeline) {
    for (const auto& track : timeline.video) {
        for (const auto& segment : track->segments) {
            const auto& kind = segment->kind;
            if (kind.is_video()) {
                if (!path_ok(kind.as_video().path) || !path_ok(kind.as_video().cursor_path))
                    return false;
            } else if (!path_ok(kind.as_image().path)) {
                return false;
            }
        }
    }
    for (const auto& track : timeline.audio) {
        for (const auto& segment : track->segments) {
            if (!path_ok(segment->path)) return false;
        }
    }
    for (const auto& segment : timeline.background->segments) {
        if (segment->kind.is_image() && !path_ok(segment->kind.as_image().path)) return false;
    }
    return true;
}

}  // namespace

Status write_render_timeline_json(const RenderTimeline& timeline, std::string& sink) {
    if (!paths_are_utf8(timeline)) return Err("path contains invalid UTF-8 characters");
    json::Writer w(sink, json::Writer::Style::Pretty);
    write(w, timeline);
    return ok();
}

Result<std::string> render_timeline_export_text(const RenderTimeline& timeline) {
    std::string text;
    auto written = write_render_timeline_json(timeline, text);
    if (!written.ok())
        return Err("Failed to serialize timeline to JSON: " + written.error().message());
    return text;
}

std::string write_video_metadata(const VideoMetadata& metadata) {
    std::string out;
    json::Writer w(out);
    write(w, metadata);
    return out;
}

}  // namespace velmora::render
