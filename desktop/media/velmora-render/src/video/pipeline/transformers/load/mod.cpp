// The load steps of a frame: one layer load per layer the layout shows (run as tasks and all
// awaited), the layers kept from the previous frame and those leaving it, the pointer and the
// background.

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/decode/decoder.hpp"
#include "velmora/log/log.hpp"
#include "velmora/render/cursor.hpp"
#include "velmora/render/layout.hpp"
#include "velmora/render/pipeline.hpp"
#include "velmora/render/timeline.hpp"
#include "velmora/runtime/co_try.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::render {
namespace {

constexpr std::string_view kTarget = "velmora_render::video::pipeline::transformers::load";
constexpr std::string_view kPreserveTarget =
    "velmora_render::video::pipeline::transformers::load::preserve_missing_layers";

std::string secs(double t) {
    return decode::plain_seconds(t);
}

std::string opt_debug(const std::optional<std::string>& s) {
    return s ? "Some(\"" + *s + "\")" : std::string("None");
}

std::string segment_debug(const VideoSegment& s) {
    std::string kind;
    if (s.kind.kind() == VideoSegmentKind::Kind::Video) {
        const auto& v = s.kind.as_video();
        kind = "Video { path: " + opt_debug(v.path) + ", cursor_path: " + opt_debug(v.cursor_path) +
               ", requires_synthetic_cursor: " + (v.requires_synthetic_cursor ? "true" : "false") +
               " }";
    } else {
        kind = "Image { path: " + opt_debug(s.kind.as_image().path) + " }";
    }
    return "VideoSegment { kind: " + kind + ", media_start_time: " + secs(s.media_start_time) +
           ", segment_start_time: " + secs(s.segment_start_time) +
           ", segment_end_time: " + secs(s.segment_end_time) +
           ", mirrored: " + (s.mirrored ? "true" : "false") + " }";
}

// The layer ids of the layout at t, or nothing (with the two warnings of a gap or no kind).
std::optional<std::vector<std::string>> layout_ids_at(const FrameContext& context, double t,
                                                      std::string_view target) {
    const auto segment = find_layout_segment(context.timeline, t);
    if (!segment) {
        log::warn(target, "Unable to find layout at time {}", secs(t));
        return std::nullopt;
    }
    if (!segment->kind) {
        log::warn(target, "Unable to find layout kind at time {}", secs(t));
        return std::nullopt;
    }
    std::vector<std::string> ids;
    for (auto id : layout_layer_ids(*segment->kind)) ids.emplace_back(id);
    return ids;
}

bool has_layer(const std::vector<FrameLayer>& layers, const std::string& id) {
    return std::any_of(layers.begin(), layers.end(),
                       [&](const FrameLayer& l) { return l.layer == id; });
}

}  // namespace

std::int32_t saturating_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}
std::uint32_t saturating_u32(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}
std::uint64_t saturating_u64(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

CursorImageKind cursor_image_for_shape(std::uint8_t shape) {
    if (shape == 2) return CursorImageKind::MacIBeam;
    if (shape == 1) return CursorImageKind::MacPointingHand;
    return CursorImageKind::MacArrow;
}

runtime::Task<Result<std::optional<FrameLayer>>> load_layer_frame(const FrameContext& context,
                                                                  VideoSourceManager& sources,
                                                                  const FrameState& state,
                                                                  std::string id) {
    const double t = state.time;
    const auto segment = find_layer_segment(context.timeline.video, t, id);
    if (!segment) {
        log::warn(kTarget, "Unable to find clip at time {} for layer {}", secs(t), id);
        co_return std::optional<FrameLayer>{};
    }
    CO_TRY(source, sources.get_video_source(segment->kind));
    const double m = t - segment->segment_start_time + segment->media_start_time;
    auto fetch = frame_at(source, m);
    auto frame = co_await std::move(fetch);
    if (!frame.ok()) {
        log::warn(kTarget, "Failed to get sample at time {} for clip {:?}. Error: {}", secs(m),
                  segment_debug(*segment), frame.error().chain_text());
        co_return std::optional<FrameLayer>{};
    }
    FrameLayer layer;
    if (source->has_cursor()) {
        auto locking = source->cursor().lock();
        auto guard = co_await std::move(locking);
        if (*guard) layer.cursor = cursor_state_at(**guard, m);
    }
    const bool known = !context.previous || has_layer(context.previous->layers, id);
    layer.opacity.settle(known ? 1.0f : 0.0f);
    if (context.previous) {
        for (const auto& p : context.previous->layers) {
            if (p.layer == id) {
                layer.last_zoom_time = p.last_zoom_time;
                break;
            }
        }
    }
    if (auto track = find_video_track(context.timeline.video, id)) {
        layer.content_kind = track->content_kind;
    }
    layer.requires_synthetic_cursor = source->requires_synthetic_cursor();
    layer.layer = std::move(id);
    layer.sample = std::move(frame).value();
    layer.load_time = t;
    layer.sample_width = static_cast<float>(layer.sample->width());
    layer.sample_height = static_cast<float>(layer.sample->height());
    layer.mirrored = segment->mirrored;
    co_return std::optional<FrameLayer>(std::move(layer));
}

runtime::Task<Status> load_layers(const FrameContext& context, VideoSourceManager& sources,
                                  FrameState& state) {
    auto ids = layout_ids_at(context, state.time, kTarget);
    if (!ids) co_return ok();
    // Every load runs as a task of its own and all are awaited, so that no load is dropped
    // halfway (a source lock or a worker request left in the middle); the first failure in
    // id order is returned once all have ended.
    std::vector<runtime::JoinHandle<Result<std::optional<FrameLayer>>>> loads;
    loads.reserve(ids->size());
    for (const auto& id : *ids) {
        loads.push_back(runtime::spawn(load_layer_frame(context, sources, state, id)));
    }
    std::vector<Result<std::optional<FrameLayer>>> results;
    results.reserve(loads.size());
    for (auto& load : loads) {
        auto joining = load.join();
        auto joined = co_await std::move(joining);
        if (!joined.ok()) {
            results.push_back(Err(std::move(joined).error()));
        } else {
            results.push_back(std::move(joined).value());
        }
    }
    for (auto& r : results) {
        if (!r.ok()) co_return Err(std::move(r).error());
    }
    for (auto& r : results) {
        if (r.value()) state.layers.push_back(std::move(*r.value()));
    }
    co_return ok();
}

void preserve_missing_layers(const FrameContext& context, FrameState& state) {
    if (!context.previous) return;
    auto ids = layout_ids_at(context, state.time, kPreserveTarget);
    if (!ids) return;
    for (std::size_t i = 0; i < ids->size(); ++i) {
        const auto& id = (*ids)[i];
        if (has_layer(state.layers, id)) continue;
        const FrameLayer* previous = nullptr;
        for (const auto& p : context.previous->layers) {
            if (p.layer == id) {
                previous = &p;
                break;
            }
        }
        if (previous == nullptr || state.time - previous->load_time > 0.5) continue;
        auto at = state.layers.end();
        if (i + 1 < ids->size()) {
            const auto& next = (*ids)[i + 1];
            at = std::find_if(state.layers.begin(), state.layers.end(),
                              [&](const FrameLayer& l) { return l.layer == next; });
        }
        state.layers.insert(at, *previous);
    }
}

void load_exiting_layers(const FrameContext& context, FrameState& state) {
    if (!context.previous) return;
    const auto& previous = context.previous->layers;
    for (auto it = previous.rbegin(); it != previous.rend(); ++it) {
        if (has_layer(state.layers, it->layer)) continue;
        if (it->load_time > state.time) continue;
        if (state.time - it->load_time < 0.5) {
            FrameLayer copy = *it;
            copy.target_opacity = 0.0f;
            copy.exiting = true;
            state.layers.insert(state.layers.begin(), std::move(copy));
        }
    }
}

runtime::Task<Status> load_cursor(const FrameContext& context, VideoSourceManager& sources,
                                  FrameState& state) {
    (void)context;
    const FrameLayer* layer = nullptr;
    for (const auto& l : state.layers) {
        if (l.requires_synthetic_cursor && l.cursor) {
            layer = &l;
            break;
        }
    }
    if (layer == nullptr || layer->exiting) co_return ok();
    const auto kind = cursor_image_for_shape(layer->cursor->shape);
    CO_TRY(source, sources.get_cursor_source(kind));
    CO_TRY(picture, frame_at(source, 0.0));
    CursorLayer cursor;
    cursor.layer = layer->layer;
    cursor.opacity.settle(1.0f);
    const bool pressed = layer->cursor->pressed;
    cursor.follow_animation = AnimationConfig{AnimationMode::Spring, pressed ? 35.0f : 15.0f,
                                              pressed ? 2.2f : 1.8f, 0.1f};
    cursor.sample = std::move(picture);
    cursor.lookahead_position = layer->cursor->lookahead_position;
    cursor.position = layer->cursor->position;
    cursor.pressed = pressed;
    cursor.shape = layer->cursor->shape;
    cursor.image_kind = kind;
    state.cursor = std::move(cursor);
    co_return ok();
}

runtime::Task<void> load_backgrounds(const FrameContext& context, VideoSourceManager& sources,
                                     FrameState& state) {
    const auto segment = find_background_segment(context.timeline, state.time);
    if (!segment) co_return;
    if (context.previous && !context.previous->backgrounds.empty() &&
        same_background(segment->kind, context.previous->backgrounds.back().kind)) {
        state.backgrounds.push_back(context.previous->backgrounds.back());
        co_return;
    }
    BackgroundLayer entry{segment->kind, nullptr};
    if (segment->kind.kind() == RenderBackgroundKind::Kind::Image) {
        const auto& path = segment->kind.as_image().path;
        auto kind = VideoSegmentKind::make_image(VideoSegmentKind::Image{path});
        auto opening = sources.get_video_source(std::move(kind));
        auto source = co_await std::move(opening);
        if (!source.ok()) {
            log::error(kTarget, "Failed to get source for background image {}. Error: {}",
                       opt_debug(path), source.error().chain_text());
        } else {
            auto fetch = frame_at(source.value(), 0.0);
            auto picture = co_await std::move(fetch);
            if (!picture.ok()) {
                log::error(kTarget,
                           "Failed to get sample for background image {} from source. Error: {}",
                           opt_debug(path), picture.error().chain_text());
            } else {
                entry.sample = std::move(picture).value();
            }
        }
    }
    state.backgrounds.push_back(std::move(entry));
}

runtime::Task<Status> run_render_transformers(const FrameContext& context,
                                              VideoSourceManager& sources, FrameState& state,
                                              Canvas& canvas) {
    CO_CHECK(load_layers(context, sources, state));
    preserve_missing_layers(context, state);
    load_exiting_layers(context, state);
    CO_CHECK(load_cursor(context, sources, state));
    auto backgrounds = load_backgrounds(context, sources, state);
    co_await std::move(backgrounds);
    CO_CHECK(calculate_layout(context, state));
    apply_screen_zoom(context, state);
    step_layer_transitions(context, state);
    place_cursor(context, state);
    animate_cursor(context, state);
    hide_layers_under_cursor(context, state);
    step_layer_opacity(context, state);
    CO_CHECK(render_background(context, state, canvas));
    CO_CHECK(render_layers(context, state, canvas));
    CO_CHECK(render_cursor(context, state, canvas));
    co_return ok();
}

}  // namespace velmora::render
