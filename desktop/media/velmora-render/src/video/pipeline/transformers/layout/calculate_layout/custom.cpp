#include "common.hpp"
#include "velmora/log/log.hpp"
#include "velmora/render/timeline.hpp"

namespace velmora::render {

using namespace layout_detail;

namespace {

constexpr std::string_view kCustomTarget =
    "velmora_render::video::pipeline::transformers::layout::calculate_layout::custom";

}  // namespace

// Every source where its ratios say, its picture cover-cropped to that box; ratios are taken as
// they are (a box may reach past the canvas) and the aspect lock never changes the placement.
LayoutResult calculate_custom_layout(const LayoutLayers& layers, const RenderLayoutKind& kind,
                                     std::uint32_t width, std::uint32_t height) {
    if (!kind.is_custom())
        return Err("Invalid layout kind for custom: " + format_render_layout_kind(kind));
    const Canvas c = canvas(width, height);
    const float shorter = static_cast<float>(std::min(width, height));
    std::vector<CalculatedLayer> result;
    result.reserve(kind.as_custom().sources.size());
    for (const auto& source : kind.as_custom().sources) {
        const LayoutLayerInfo* layer = find_layer(layers, source.id);
        if (layer == nullptr) {
            log::error(kCustomTarget, "Source '{}' not found when calculating custom layout",
                       source.id);
            continue;
        }
        const float w = source.width_ratio * c.w;
        const float h = source.height_ratio * c.h;
        result.push_back(placed(*layer, source.x_ratio * c.w, source.y_ratio * c.h, w, h,
                                cover_crop(layer->width, layer->height, w, h),
                                source.border_radius_ratio * shorter, source.hide_on_cursor_overlap,
                                source.lock_aspect_ratio));
    }
    return result;
}

}  // namespace velmora::render
