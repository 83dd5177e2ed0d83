#include "common.hpp"
#include "velmora/log/log.hpp"
#include "velmora/render/timeline.hpp"

namespace velmora::render {

namespace {

using namespace layout_detail;

constexpr std::string_view kFullscreenTarget =
    "velmora_render::video::pipeline::transformers::layout::calculate_layout::fullscreen";

enum class Form { Camera, Screen, Video };

LayoutResult fullscreen(Form form, const LayoutLayers& layers, const RenderLayoutKind& kind,
                        std::uint32_t width, std::uint32_t height) {
    const char* name = form == Form::Camera ? "camera" : form == Form::Screen ? "screen" : "video";
    if (!kind.is_fullscreen() || !kind.as_fullscreen().layer) {
        return Err(std::string("Invalid layout kind for ") + name +
                   " fullscreen: " + format_render_layout_kind(kind));
    }
    const LayoutLayerInfo* layer = find_layer(layers, *kind.as_fullscreen().layer);
    if (layer == nullptr) {
        log::error(kFullscreenTarget, "Main source not found for {} fullscreen layout", name);
        return std::vector<CalculatedLayer>{};
    }
    const Canvas c = canvas(width, height);
    if (form == Form::Camera) {
        return std::vector<CalculatedLayer>{
            placed(*layer, 0.0f, 0.0f, c.w, c.h, cover_crop(layer->width, layer->height, c.w, c.h),
                   0.0f, false, false)};
    }
    return std::vector<CalculatedLayer>{fit_main_layer(*layer, c.w, c.h)};
}

}  // namespace

CropRect cover_crop(float sw, float sh, float bw, float bh) {
    const float a = sw / sh;
    const float b = bw / bh;
    CropRect crop;
    if (a > b) {
        crop.width = sh * b;
        crop.height = sh;
    } else {
        crop.width = sw;
        crop.height = sw / b;
    }
    crop.x = (sw - crop.width) * 0.5f;
    crop.y = (sh - crop.height) * 0.5f;
    return crop;
}

CalculatedLayer fit_main_layer(const LayoutLayerInfo& layer, float width, float height) {
    const float a = layer.width / layer.height;
    const float c = width / height;
    const float l = std::max(width, height);
    if (std::abs(a - c) > 0.01f) {
        const float p = 0.05f * l * 0.25f;
        const float border_radius = l * 0.01f;
        const float aw = width - 2.0f * p;
        const float ah = height - 2.0f * p;
        float x, y, w, h;
        if (a > aw / ah) {
            w = aw;
            h = aw / a;
            x = p;
            y = (ah - h) * 0.5f + p;
        } else {
            w = a * ah;
            h = ah;
            x = (aw - w) * 0.5f + p;
            y = p;
        }
        return placed(layer, x, y, w, h, whole(layer), border_radius, false, true);
    }
    return placed(layer, 0.0f, 0.0f, width, height, whole(layer), 0.0f, false, true);
}

LayoutResult calculate_camera_fullscreen_layout(const LayoutLayers& layers,
                                                const RenderLayoutKind& kind, std::uint32_t width,
                                                std::uint32_t height) {
    return fullscreen(Form::Camera, layers, kind, width, height);
}

LayoutResult calculate_screen_fullscreen_layout(const LayoutLayers& layers,
                                                const RenderLayoutKind& kind, std::uint32_t width,
                                                std::uint32_t height) {
    return fullscreen(Form::Screen, layers, kind, width, height);
}

LayoutResult calculate_video_fullscreen_layout(const LayoutLayers& layers,
                                               const RenderLayoutKind& kind, std::uint32_t width,
                                               std::uint32_t height) {
    return fullscreen(Form::Video, layers, kind, width, height);
}

}  // namespace velmora::render
