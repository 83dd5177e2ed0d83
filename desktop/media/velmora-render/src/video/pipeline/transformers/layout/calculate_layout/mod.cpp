#include "common.hpp"
#include "velmora/decode/decoder.hpp"
#include "velmora/log/log.hpp"
#include "velmora/render/cursor.hpp"

namespace velmora::render {

using namespace layout_detail;

LayoutResult calculate_layout_layers(const LayoutLayers& layers, const RenderLayoutKind& kind,
                                     std::uint32_t width, std::uint32_t height) {
    switch (kind.kind()) {
        case RenderLayoutKind::Kind::Custom:
            return calculate_custom_layout(layers, kind, width, height);
        case RenderLayoutKind::Kind::Fullscreen: {
            const auto& id = kind.as_fullscreen().layer;
            const LayoutLayerInfo* layer = id ? find_layer(layers, *id) : nullptr;
            const auto content = layer != nullptr ? layer->content_kind : std::nullopt;
            if (content == RenderContentKind::Camera)
                return calculate_camera_fullscreen_layout(layers, kind, width, height);
            if (content == RenderContentKind::Screen)
                return calculate_screen_fullscreen_layout(layers, kind, width, height);
            return calculate_video_fullscreen_layout(layers, kind, width, height);
        }
        case RenderLayoutKind::Kind::Corner:
            return calculate_corner_layout(layers, kind, width, height);
        case RenderLayoutKind::Kind::Side:
            return calculate_side_layout(layers, kind, width, height);
        case RenderLayoutKind::Kind::FloatingSide:
            return calculate_floating_side_layout(layers, kind, width, height);
    }
    return std::vector<CalculatedLayer>{};
}

Status calculate_layout(const FrameContext& context, FrameState& frame) {
    const auto segment = find_layout_segment(context.timeline, frame.time);
    if (!segment) {
        log::warn(kTarget, "Unable to find layout at time {}", decode::plain_seconds(frame.time));
        return ok();
    }
    if (!segment->kind) {
        log::warn(kTarget, "Unable to find layout kind at time {}",
                  decode::plain_seconds(frame.time));
        return ok();
    }
    LayoutLayers layers;
    layers.reserve(frame.layers.size());
    for (const auto& layer : frame.layers)
        layers.push_back(
            {layer.layer, layer.content_kind, layer.sample_width, layer.sample_height});
    auto calculated =
        calculate_layout_layers(layers, *segment->kind, context.width, context.height);
    if (!calculated.ok()) return Err(std::move(calculated).error());

    // Every entry is computed before any layer is written, so no layer is left half placed.
    for (const auto& entry : calculated.value()) {
        auto it = std::find_if(frame.layers.begin(), frame.layers.end(),
                               [&](const FrameLayer& l) { return l.layer == entry.layer; });
        if (it == frame.layers.end()) {
            log::warn(kTarget, "Layer not found for calculated layout: {}", entry.layer);
            continue;
        }
        FrameLayer& layer = *it;
        layer.sample_origin[0] += entry.crop_x;
        layer.sample_origin[1] += entry.crop_y;
        layer.sample_width = entry.crop_width;
        layer.sample_height = entry.crop_height;
        layer.rect = Rect{entry.x, entry.y, entry.width, entry.height};
        layer.zoom_rect = layer.rect;
        layer.border_radius = entry.border_radius;
        layer.zoomed_border_radius = entry.border_radius;
        layer.hide_on_cursor_overlap = entry.hide_on_cursor_overlap;
        layer.lock_aspect_ratio = entry.lock_aspect_ratio;
        LayerGeometry& g = layer.geometry;
        g.source_x.settle(layer.sample_origin[0]);
        g.source_y.settle(layer.sample_origin[1]);
        g.source_width.settle(layer.sample_width);
        g.source_height.settle(layer.sample_height);
        g.x.settle(entry.x);
        g.y.settle(entry.y);
        g.width.settle(entry.width);
        g.height.settle(entry.height);
        g.border_radius.settle(entry.border_radius);
    }
    return ok();
}

}  // namespace velmora::render
