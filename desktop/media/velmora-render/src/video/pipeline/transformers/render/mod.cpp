// The drawing transformers: the background, then every layer as a rounded picture with its
// shadow and motion blur.

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "velmora/log/log.hpp"
#include "velmora/render/cursor.hpp"
#include "velmora/render/layout.hpp"
#include "velmora/render/pipeline.hpp"

namespace velmora::render {
namespace {

constexpr std::string_view kBackgroundTarget =
    "velmora_render::video::pipeline::transformers::render::render_background";

std::uint32_t opaque(const RenderColor& c) {
    return 0xFF000000u | (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b;
}

bool same_path(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return std::filesystem::path(*a) == std::filesystem::path(*b);
}

}  // namespace

bool same_background(const RenderBackgroundKind& a, const RenderBackgroundKind& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case RenderBackgroundKind::Kind::Solid:
            return a.as_solid().color == b.as_solid().color;
        case RenderBackgroundKind::Kind::Gradient:
            return a.as_gradient().start == b.as_gradient().start &&
                   a.as_gradient().end == b.as_gradient().end;
        case RenderBackgroundKind::Kind::Image:
            return same_path(a.as_image().path, b.as_image().path);
    }
    return false;
}

Status render_background(const FrameContext& context, const FrameState& frame, Canvas& canvas) {
    const auto segment = find_background_segment(context.timeline, frame.time);
    const BackgroundLayer* loaded = nullptr;
    if (segment) {
        for (const auto& b : frame.backgrounds) {
            if (same_background(b.kind, segment->kind)) {
                loaded = &b;
                break;
            }
        }
    }
    if (loaded == nullptr) {
        canvas.fill(0xFF000000u);
        return ok();
    }
    const float w = static_cast<float>(canvas.width()), h = static_cast<float>(canvas.height());
    switch (loaded->kind.kind()) {
        case RenderBackgroundKind::Kind::Solid:
            canvas.fill(opaque(loaded->kind.as_solid().color));
            return ok();
        case RenderBackgroundKind::Kind::Gradient:
            canvas.linear_gradient(0, 0, w, h, opaque(loaded->kind.as_gradient().start),
                                   opaque(loaded->kind.as_gradient().end));
            return ok();
        case RenderBackgroundKind::Kind::Image:
            break;
    }
    // A picture with transparency must not show the previous frame through it.
    canvas.fill(0xFF000000u);
    if (!loaded->sample) {
        log::warn(kBackgroundTarget, "No sample found for background image when rendering");
        return ok();
    }
    const auto crop = cover_crop(static_cast<float>(loaded->sample->width()),
                                 static_cast<float>(loaded->sample->height()), w, h);
    LayerPaintParams params;
    params.source = RectF{crop.x, crop.y, crop.x + crop.width, crop.y + crop.height};
    params.destination = RectF{0, 0, w, h};
    auto paint = make_layer_paint(loaded->sample, params);
    if (!paint.ok()) return Err(std::move(paint).error());
    canvas.draw_rect(paint.value(), 0.0f);
    return ok();
}

namespace {

RectF animated_destination(const FrameLayer& layer) {
    const auto& g = layer.geometry;
    return {g.x.current, g.y.current, g.x.current + g.width.current,
            g.y.current + g.height.current};
}

}  // namespace

Status render_layers(const FrameContext& context, const FrameState& frame, Canvas& canvas) {
    for (const auto& layer : frame.layers) {
        if (!layer.sample) continue;
        LayerPaintParams params;
        float radius = layer.geometry.border_radius.current;
        if (context.skip_transitions) {
            params.source = RectF{layer.sample_origin[0], layer.sample_origin[1],
                                  layer.sample_origin[0] + layer.sample_width,
                                  layer.sample_origin[1] + layer.sample_height};
            params.destination = RectF{layer.rect.x, layer.rect.y, layer.rect.x + layer.rect.width,
                                       layer.rect.y + layer.rect.height};
        } else {
            const auto& g = layer.geometry;
            params.source = RectF{g.source_x.current, g.source_y.current,
                                  g.source_x.current + g.source_width.current,
                                  g.source_y.current + g.source_height.current};
            params.destination = animated_destination(layer);
            if (!context.no_effects && context.previous) {
                for (const auto& p : context.previous->layers) {
                    if (p.layer != layer.layer) continue;
                    const RectF prev = animated_destination(p);
                    const RectF& cur = *params.destination;
                    if (std::abs(cur.left - prev.left) > 1 || std::abs(cur.top - prev.top) > 1 ||
                        std::abs(cur.right - prev.right) > 1 ||
                        std::abs(cur.bottom - prev.bottom) > 1) {
                        params.motion_blur = true;
                        params.previous = prev;
                    }
                    break;
                }
            }
        }
        params.shadow = !context.no_effects;
        params.opacity = layer.opacity.current;
        params.mirrored = layer.mirrored;
        auto paint = make_layer_paint(layer.sample, params);
        if (!paint.ok()) return Err(std::move(paint).error());
        // An empty or non-finite crop draws nothing (no division by a zero-sized source).
        const RectF& src = *params.source;
        if (!(src.width() > 0) || !(src.height() > 0)) continue;
        canvas.draw_rect(paint.value(), radius);
    }
    return ok();
}

}  // namespace velmora::render
