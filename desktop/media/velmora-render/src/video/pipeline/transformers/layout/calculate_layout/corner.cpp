#include "common.hpp"

namespace velmora::render {

using namespace layout_detail;

// The main layer fitted to the canvas and the corner layer as a square of 15 % of L, 2 % of L
// from the edges; a layer that is not loaded is left out.
LayoutResult calculate_corner_layout(const LayoutLayers& layers, const RenderLayoutKind& kind,
                                     std::uint32_t width, std::uint32_t height) {
    if (!kind.is_corner() || !kind.as_corner().main_layer || !kind.as_corner().corner_layer)
        return Err("Invalid layout kind for corner overlay");
    const auto& corner = kind.as_corner();
    const Canvas c = canvas(width, height);
    std::vector<CalculatedLayer> result;
    if (const auto* main = find_layer(layers, *corner.main_layer))
        result.push_back(fit_main_layer(*main, c.w, c.h));
    if (const auto* layer = find_layer(layers, *corner.corner_layer)) {
        const float size = c.l * 0.15f;
        const float margin = 0.08f * c.l * 0.25f;
        const float border_radius = c.l * 0.01f;
        float x = margin;
        float y = margin;
        switch (corner.corner) {
            case LayoutCorner::TopLeft:
                break;
            case LayoutCorner::TopRight:
                x = c.w - size - margin;
                break;
            case LayoutCorner::BottomLeft:
                y = c.h - size - margin;
                break;
            case LayoutCorner::BottomRight:
                x = c.w - size - margin;
                y = c.h - size - margin;
                break;
        }
        result.push_back(placed(*layer, x, y, size, size,
                                cover_crop(layer->width, layer->height, size, size), border_radius,
                                true, false));
    }
    return result;
}

}  // namespace velmora::render
