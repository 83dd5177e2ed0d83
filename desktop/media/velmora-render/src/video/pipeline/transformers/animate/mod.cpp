// Layer animation: every frame each value steps from the previous frame's value of the same
// layer toward its target (spring, constant speed or at once); the screen zoom sets the zoomed
// layer's target; layers under the pointer fade out.

#include <algorithm>
#include <cmath>

#include "velmora/render/pipeline.hpp"

namespace velmora::render {
namespace {

const FrameLayer* previous_layer(const FrameContext& context, const std::string& id) {
    if (!context.previous) return nullptr;
    for (const auto& p : context.previous->layers) {
        if (p.layer == id) return &p;
    }
    return nullptr;
}

constexpr AnimationConfig kZoomSpring{AnimationMode::Spring, 4.0f, 1.5f, 0.1f};

void jump(AnimatedValue& v, float target) {
    v.settle(target);
}

}  // namespace

void step_value(AnimatedValue& value, const AnimatedValue* previous, float target,
                const AnimationConfig& config, float dt) {
    float x = value.start, v = 0.0f;
    if (previous != nullptr) {
        x = previous->current;
        v = previous->velocity.value_or(0.0f);
    }
    switch (config.mode) {
        case AnimationMode::Instant:
            value.current = target;
            value.velocity.reset();
            return;
        case AnimationMode::Spring: {
            const float a = (-config.damping * v - (x - target) * config.stiffness) / config.mass;
            const float nv = v + a * dt;
            value.current = x + nv * dt;
            value.velocity = nv;
            return;
        }
        case AnimationMode::Linear:
        default: {
            const float step = config.stiffness * dt;
            const float candidate = x < target ? x + step : x - step;
            const bool same_side = x < target ? candidate < target : candidate > target;
            value.current = same_side ? candidate : target;
            value.velocity.reset();
            return;
        }
    }
}

void step_rect_animation(const Rect& target, const AnimationConfig& position,
                         const AnimationConfig& size, AnimatedValue& x, AnimatedValue& y,
                         AnimatedValue& width, AnimatedValue& height, const AnimatedValue* px,
                         const AnimatedValue* py, const AnimatedValue* pwidth,
                         const AnimatedValue* pheight, double fps) {
    const float dt = 1.0f / static_cast<float>(fps);
    step_value(x, px, target.x, position, dt);
    step_value(y, py, target.y, position, dt);
    step_value(width, pwidth, target.width, size, dt);
    step_value(height, pheight, target.height, size, dt);
}

void apply_screen_zoom(const FrameContext& context, FrameState& frame) {
    if (context.skip_transitions || frame.layers.empty()) return;
    FrameLayer* layer = nullptr;
    for (auto& l : frame.layers) {
        if (l.content_kind == RenderContentKind::Screen) {
            layer = &l;
            break;
        }
    }
    if (layer == nullptr) {
        for (auto& l : frame.layers) {
            if (l.cursor) {
                layer = &l;
                break;
            }
        }
    }
    if (layer == nullptr) return;
    const RenderZoomSegment* segment = nullptr;
    for (const auto& s : context.timeline.screen_zoom->segments) {
        if (s->segment_start_time <= frame.time && frame.time < s->segment_end_time) {
            segment = &*s;
            break;
        }
    }
    if (segment != nullptr && !(std::abs(segment->zoom_factor - 1.0f) < 0.0001f)) {
        std::pair<float, float> focus;
        if (segment->manual_focus_point) {
            focus = {segment->manual_focus_point->x_ratio, segment->manual_focus_point->y_ratio};
        } else if (layer->cursor && layer->cursor->position) {
            focus = *layer->cursor->position;
        } else {
            return;
        }
        const float z = segment->zoom_factor;
        const float h = (1.0f / z) * 0.5f;
        const float fx = std::min(1.0f - h, std::max(h, focus.first));
        const float fy = std::min(1.0f - h, std::max(h, focus.second));
        const Rect& p = layer->rect;
        layer->zoom_rect =
            Rect{p.x + 0.5f * p.width - fx * p.width * z, p.y + 0.5f * p.height - fy * p.height * z,
                 p.width * z, p.height * z};
        layer->zoomed_border_radius = layer->border_radius * z;
        layer->geometry_animation = kZoomSpring;
        layer->last_zoom_time = frame.time;
        if (!context.previous) {
            auto& g = layer->geometry;
            jump(g.x, layer->zoom_rect.x);
            jump(g.y, layer->zoom_rect.y);
            jump(g.width, layer->zoom_rect.width);
            jump(g.height, layer->zoom_rect.height);
            jump(g.border_radius, layer->zoomed_border_radius);
        }
        return;
    }
    // The first second after a zoom ends follows the zoom spring back out.
    if (layer->last_zoom_time && frame.time - *layer->last_zoom_time < 1.0) {
        layer->geometry_animation = kZoomSpring;
    }
}

void step_layer_transitions(const FrameContext& context, FrameState& frame) {
    const float dt = 1.0f / static_cast<float>(context.fps);
    for (auto& layer : frame.layers) {
        auto& g = layer.geometry;
        const auto& config = layer.geometry_animation;
        const FrameLayer* p = previous_layer(context, layer.layer);
        if (p == nullptr) {
            step_rect_animation(layer.zoom_rect, config, config, g.x, g.y, g.width, g.height,
                                nullptr, nullptr, nullptr, nullptr, context.fps);
            step_value(g.border_radius, nullptr, layer.zoomed_border_radius, config, dt);
            continue;
        }
        const auto& pg = p->geometry;
        step_rect_animation(layer.zoom_rect, config, config, g.x, g.y, g.width, g.height, &pg.x,
                            &pg.y, &pg.width, &pg.height, context.fps);
        const bool same_size = layer.sample && p->sample &&
                               layer.sample->width() == p->sample->width() &&
                               layer.sample->height() == p->sample->height();
        if (same_size) {
            const Rect source{layer.sample_origin[0], layer.sample_origin[1], layer.sample_width,
                              layer.sample_height};
            step_rect_animation(source, config, config, g.source_x, g.source_y, g.source_width,
                                g.source_height, &pg.source_x, &pg.source_y, &pg.source_width,
                                &pg.source_height, context.fps);
            // Crop the stepped source to the stepped placement's aspect: the picture never
            // stretches while the layout changes.
            const float sx = g.source_x.current, sy = g.source_y.current;
            const float sw = g.source_width.current, sh = g.source_height.current;
            const float b = g.width.current / g.height.current;
            const float nw = b > sw / sh ? sw : b * sh;
            const float nh = sw / sh < b ? sw / b : sh;
            g.source_x.current = sx + (sw - nw) * 0.5f;
            g.source_y.current = sy + (sh - nh) * 0.5f;
            g.source_width.current = nw;
            g.source_height.current = nh;
        } else {
            g.source_x.current = layer.sample_origin[0];
            g.source_y.current = layer.sample_origin[1];
            g.source_width.current = layer.sample_width;
            g.source_height.current = layer.sample_height;
        }
        step_value(g.border_radius, &pg.border_radius, layer.zoomed_border_radius, config, dt);
    }
}

void hide_layers_under_cursor(const FrameContext& context, FrameState& frame) {
    if (context.skip_transitions || !frame.cursor) return;
    const auto& c = *frame.cursor;
    const float cx = c.x.current, cy = c.y.current, cw = c.width.current, ch = c.height.current;
    for (auto& layer : frame.layers) {
        if (!layer.hide_on_cursor_overlap) continue;
        const auto& g = layer.geometry;
        const float lx = g.x.current, ly = g.y.current, lw = g.width.current, lh = g.height.current;
        const bool apart = cy > ly + lh || cy + ch < ly || cx + cw < lx || cx > lx + lw;
        if (apart) continue;
        layer.target_opacity = 0.0f;
        if (!context.previous) layer.opacity.settle(0.0f);
    }
}

void step_layer_opacity(const FrameContext& context, FrameState& frame) {
    const float dt = 1.0f / static_cast<float>(context.fps);
    for (auto& layer : frame.layers) {
        const FrameLayer* p = previous_layer(context, layer.layer);
        step_value(layer.opacity, p != nullptr ? &p->opacity : nullptr, layer.target_opacity,
                   layer.opacity_animation, dt);
    }
}

}  // namespace velmora::render
