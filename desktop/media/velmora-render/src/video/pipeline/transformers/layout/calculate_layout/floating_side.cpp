#include <cmath>

#include "common.hpp"

namespace velmora::render {

using namespace layout_detail;

namespace {

// min and max that keep the bound when the value is not a number.
float at_most(float value, float bound) {
    return value < bound ? value : bound;
}
float at_least(float bound, float value) {
    return value > bound ? value : bound;
}

}  // namespace

// The main layer shown large and moved an eighth of the long side away from the side layer,
// which floats over the edge. The side layer's placement never reads the main layer's, so it
// is placed also when the main layer is not loaded.
LayoutResult calculate_floating_side_layout(const LayoutLayers& layers,
                                            const RenderLayoutKind& kind, std::uint32_t width,
                                            std::uint32_t height) {
    if (!kind.is_floating_side() || !kind.as_floating_side().main_layer ||
        !kind.as_floating_side().side_layer)
        return Err("Invalid layout kind for floating side");
    const auto& side = kind.as_floating_side();
    const bool after = side.side_position == SidePosition::After;
    const Canvas c = canvas(width, height);
    const float l = c.l * 0.01f;
    std::vector<CalculatedLayer> result;

    if (const auto* main = find_layer(layers, *side.main_layer)) {
        const float sw = main->width;
        const float sh = main->height;
        const float a = sw / sh;
        if (std::abs(c.w / c.h - a) < 0.01f) {
            result.push_back(placed(*main, 0.0f, 0.0f, c.w, c.h, whole(*main), 0.0f, false, true));
        } else {
            const float by_width = (c.w - 2.0f * l) / sw;
            const float by_height = (c.h - 2.0f * l) / sh;
            const float s = std::isnan(by_width) ? by_height : std::min(by_width, by_height);
            const float mw = s * sw;
            const float mh = s * sh;
            float x = (c.w - 2.0f * l - mw) * 0.5f + l;
            float y = (c.h - 2.0f * l - mh) * 0.5f + l;
            if (c.landscape) {
                const float shift = c.w * 0.25f * 0.5f;
                x = after ? at_least(l, x - shift) : at_most(x + shift, c.w - mw - l);
            } else {
                const float shift = c.h * 0.25f * 0.5f;
                y = after ? at_least(l, y - shift) : at_most(y + shift, c.h - mh - l);
            }
            result.push_back(
                placed(*main, x, y, mw, mh, cover_crop(sw, sh, mw, mh), l, false, true));
        }
    }

    if (const auto* layer = find_layer(layers, *side.side_layer)) {
        float x, y, w, h;
        if (c.landscape) {
            const float m = 0.1f * c.w * 0.25f;
            w = c.w * 0.25f;
            h = c.h - 2.0f * m;
            x = after ? c.w - m - w : m;
            y = m;
        } else {
            const float m = 0.1f * c.h * 0.25f;
            w = c.w - 2.0f * m;
            h = c.h * 0.25f;
            x = m;
            y = after ? c.h - m - h : m;
        }
        result.push_back(placed(*layer, x, y, w, h, cover_crop(layer->width, layer->height, w, h),
                                l, true, false));
    }
    return result;
}

}  // namespace velmora::render
