#pragma once

// What the layout forms share: the canvas as floats and the lookup of a layer by id.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "velmora/render/layout.hpp"

namespace velmora::render::layout_detail {

inline constexpr std::string_view kTarget =
    "velmora_render::video::pipeline::transformers::layout::calculate_layout";

struct Canvas {
    float w;
    float h;
    float l;  // the longer side
    bool landscape;
};

inline Canvas canvas(std::uint32_t width, std::uint32_t height) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    return Canvas{w, h, std::max(w, h), width > height};
}

inline const LayoutLayerInfo* find_layer(const LayoutLayers& layers, std::string_view id) {
    for (const auto& layer : layers) {
        if (layer.id == id) return &layer;
    }
    return nullptr;
}

inline CalculatedLayer placed(const LayoutLayerInfo& layer, float x, float y, float width,
                              float height, CropRect crop, float border_radius, bool hide,
                              bool lock) {
    return CalculatedLayer{
        std::string(layer.id), x,    y,   width, height, crop.x, crop.y, crop.width, crop.height,
        border_radius,         hide, lock};
}

inline CropRect whole(const LayoutLayerInfo& layer) {
    return CropRect{0.0f, 0.0f, layer.width, layer.height};
}

}  // namespace velmora::render::layout_detail
