// The drawn pointer: its state from the cursor recording, its placement over the layer it
// belongs to (scaled to the canvas, shrunk while pressed, enlarged with the zoom, tilted when
// it moves sideways), its animation and its drawing.

#include <algorithm>
#include <cmath>

#include "velmora/render/pipeline.hpp"

namespace velmora::render {

CursorState cursor_state_at(const capture::CursorAnalysis& analysis, double m) {
    CursorState state;
    state.lookahead_position = analysis.dwell_position_at(m);
    state.position = analysis.position_at(m);
    state.shape = analysis.shape_at(m);
    state.pressed = analysis.is_pressed_at(m);
    return state;
}

std::pair<float, float> cursor_hotspot(CursorImageKind kind) {
    switch (kind) {
        case CursorImageKind::MacIBeam:
            return {0.64285713f, 0.5974843f};
        case CursorImageKind::MacPointingHand:
            return {0.32972974f, 0.19125684f};
        case CursorImageKind::MacArrow:
        default:
            return {0.2647059f, 0.16086957f};
    }
}

void place_cursor(const FrameContext& context, FrameState& frame) {
    if (!frame.cursor) return;
    auto& cursor = *frame.cursor;
    const FrameLayer* layer = nullptr;
    for (const auto& l : frame.layers) {
        if (l.layer == cursor.layer) {
            layer = &l;
            break;
        }
    }
    if (layer == nullptr || !cursor.position || layer->sample_width == 0.0f ||
        layer->sample_height == 0.0f || !layer->sample || !cursor.sample) {
        return;
    }
    const float px = cursor.position->first * static_cast<float>(layer->sample->width());
    const float py = cursor.position->second * static_cast<float>(layer->sample->height());
    const float rx = (px - layer->sample_origin[0]) / layer->sample_width;
    const float ry = (py - layer->sample_origin[1]) / layer->sample_height;
    const auto& g = layer->geometry;
    const float cx = g.x.current + g.width.current * rx;
    const float cy = g.y.current + g.height.current * ry;
    const float s = cursor.pressed ? 0.7f : 1.0f;
    const float z = layer->zoom_rect.width / layer->rect.width;
    const float longer = static_cast<float>(std::max(context.width, context.height));
    const float height = longer / 35.0f * s * z;
    const float width = height * (static_cast<float>(cursor.sample->width()) /
                                  static_cast<float>(cursor.sample->height()));
    const auto [hx, hy] = cursor_hotspot(cursor.image_kind);
    const float left = cx - hx * width, top = cy - hy * height;
    cursor.target_rect = Rect{left, top, width, height};
    cursor.target_opacity = 1.0f;
    float tilt = 0.0f;
    if (context.previous && context.previous->cursor) {
        tilt = (left - context.previous->cursor->target_rect.x) * 0.3f;
        if (!std::isnan(tilt)) tilt = std::clamp(tilt, -30.0f, 30.0f);
    }
    cursor.tilt_target = tilt;
    cursor.x.settle(left);
    cursor.y.settle(top);
    cursor.width.settle(width);
    cursor.height.settle(height);
    cursor.tilt.settle(tilt);
    cursor.opacity.settle(1.0f);
}

void animate_cursor(const FrameContext& context, FrameState& frame) {
    if (!frame.cursor) return;
    auto& c = *frame.cursor;
    const CursorLayer* p =
        context.previous && context.previous->cursor ? &*context.previous->cursor : nullptr;
    step_rect_animation(c.target_rect, c.follow_animation, c.size_animation, c.x, c.y, c.width,
                        c.height, p ? &p->x : nullptr, p ? &p->y : nullptr, p ? &p->width : nullptr,
                        p ? &p->height : nullptr, context.fps);
    const float dt = 1.0f / static_cast<float>(context.fps);
    step_value(c.tilt, p ? &p->tilt : nullptr, c.tilt_target, c.tilt_animation, dt);
    step_value(c.opacity, p ? &p->opacity : nullptr, c.target_opacity, c.opacity_animation, dt);
}

Status render_cursor(const FrameContext& context, const FrameState& frame, Canvas& canvas) {
    if (!frame.cursor || !frame.cursor->sample) return ok();
    const auto& c = *frame.cursor;
    const RectF dest{c.x.current, c.y.current, c.x.current + c.width.current,
                     c.y.current + c.height.current};
    LayerPaintParams params;
    params.destination = dest;
    params.shadow = !context.no_effects;
    if (!context.no_effects && context.previous && context.previous->cursor) {
        const auto& p = *context.previous->cursor;
        const RectF prev{p.x.current, p.y.current, p.x.current + p.width.current,
                         p.y.current + p.height.current};
        if (std::abs(dest.left - prev.left) > 1 || std::abs(dest.top - prev.top) > 1 ||
            std::abs(dest.right - prev.right) > 1 || std::abs(dest.bottom - prev.bottom) > 1) {
            params.motion_blur = true;
            params.previous = prev;
        }
    }
    params.opacity = c.opacity.current;
    auto paint = make_layer_paint(c.sample, params);
    if (!paint.ok()) return Err(std::move(paint).error());
    canvas.draw_rect(paint.value(), 0.0f, c.tilt.current, c.x.current, c.y.current);
    return ok();
}

}  // namespace velmora::render
