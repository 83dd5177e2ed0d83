#include "common.hpp"
#include "velmora/render/timeline.hpp"

namespace velmora::render {

using namespace layout_detail;

// Main and side layer next to each other with margins of 1 % of L. When the side layer would
// get less than 15 % of the long side beside a main layer fitted to the short side, the side
// layer floats over the main one instead.
LayoutResult calculate_side_layout(const LayoutLayers& layers, const RenderLayoutKind& kind,
                                   std::uint32_t width, std::uint32_t height) {
    if (!kind.is_side() || !kind.as_side().main_layer || !kind.as_side().side_layer)
        return Err("Invalid layout kind for side: " + format_render_layout_kind(kind));
    const auto& side = kind.as_side();
    const bool after = side.side_position == SidePosition::After;
    const Canvas c = canvas(width, height);
    const float l = c.l * 0.01f;
    const LayoutLayerInfo* main = find_layer(layers, *side.main_layer);
    const LayoutLayerInfo* side_layer = find_layer(layers, *side.side_layer);

    if (main != nullptr) {
        const float a = main->width / main->height;
        const float main_long = c.landscape ? (c.h - 0.02f * c.l) * a : (c.w - 0.02f * c.l) / a;
        const float long_side = c.landscape ? c.w : c.h;
        if ((long_side - main_long - 0.03f * c.l) / long_side < 0.15f) {
            return calculate_floating_side_layout(
                layers,
                RenderLayoutKind(RenderLayoutKind::FloatingSide{side.main_layer, side.side_layer,
                                                                side.side_position}),
                width, height);
        }
    }

    std::vector<CalculatedLayer> result;
    if (c.landscape) {
        const float h = c.h - 2.0f * l;
        float remaining = c.w - 2.0f * l;
        if (main != nullptr) {
            const float mw = main->width / main->height * h;
            const float x = after ? l : c.w - mw - l;
            result.push_back(placed(*main, x, l, mw, h, whole(*main), l, false, true));
            remaining = remaining - (l + mw);
        }
        if (side_layer != nullptr) {
            const float x = after ? c.w - remaining - l : l;
            result.push_back(placed(*side_layer, x, l, remaining, h,
                                    cover_crop(side_layer->width, side_layer->height, remaining, h),
                                    l, true, false));
        }
    } else {
        const float w = c.w - 2.0f * l;
        float remaining = c.h - 2.0f * l;
        if (main != nullptr) {
            const float mh = w / (main->width / main->height);
            const float y = after ? l : c.h - mh - l;
            result.push_back(placed(*main, l, y, w, mh, whole(*main), l, false, true));
            remaining = remaining - (l + mh);
        }
        if (side_layer != nullptr) {
            const float y = after ? c.h - remaining - l : l;
            result.push_back(placed(*side_layer, l, y, w, remaining,
                                    cover_crop(side_layer->width, side_layer->height, w, remaining),
                                    l, true, false));
        }
    }
    return result;
}

}  // namespace velmora::render
