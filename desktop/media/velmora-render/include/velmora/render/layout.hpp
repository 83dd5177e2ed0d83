#pragma once

// Layout calculation: where each layer of a frame goes on the canvas and which part of its
// picture is shown there, for the layout in effect at the frame's time. All geometry is f32
// canvas pixels, origin top left, y down; W and H are the canvas size, L = max(W, H). A canvas
// is landscape when W > H; a square one counts as portrait. Layers are matched by exact id,
// the first in list order winning.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/render/frame.hpp"
#include "velmora/render/model/layout.hpp"
#include "velmora/render/model/timeline.hpp"

namespace velmora::render {

// What a layout needs of a frame layer: its id, its track's content kind and the size of its
// source rectangle as loaded.
struct LayoutLayerInfo {
    std::string_view id;
    std::optional<RenderContentKind> content_kind;
    float width = 0.0f;
    float height = 0.0f;
};

using LayoutLayers = std::vector<LayoutLayerInfo>;
using LayoutResult = Result<std::vector<CalculatedLayer>>;

struct CropRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// The largest centred part of a source of size (sw, sh) with the box's aspect ratio.
CropRect cover_crop(float sw, float sh, float bw, float bh);

// The main layer fitted to the canvas: full canvas when the aspect ratios are within 0.01,
// otherwise inset by 1.25 % of L with a radius of 1 % of L; the whole source shown.
CalculatedLayer fit_main_layer(const LayoutLayerInfo& layer, float width, float height);

LayoutResult calculate_camera_fullscreen_layout(const LayoutLayers& layers,
                                                const RenderLayoutKind& kind, std::uint32_t width,
                                                std::uint32_t height);
LayoutResult calculate_screen_fullscreen_layout(const LayoutLayers& layers,
                                                const RenderLayoutKind& kind, std::uint32_t width,
                                                std::uint32_t height);
LayoutResult calculate_video_fullscreen_layout(const LayoutLayers& layers,
                                               const RenderLayoutKind& kind, std::uint32_t width,
                                               std::uint32_t height);
LayoutResult calculate_corner_layout(const LayoutLayers& layers, const RenderLayoutKind& kind,
                                     std::uint32_t width, std::uint32_t height);
LayoutResult calculate_side_layout(const LayoutLayers& layers, const RenderLayoutKind& kind,
                                   std::uint32_t width, std::uint32_t height);
LayoutResult calculate_floating_side_layout(const LayoutLayers& layers,
                                            const RenderLayoutKind& kind, std::uint32_t width,
                                            std::uint32_t height);
LayoutResult calculate_custom_layout(const LayoutLayers& layers, const RenderLayoutKind& kind,
                                     std::uint32_t width, std::uint32_t height);

// The dispatch on the kind: the placements of the layers, main layer first where there is one.
LayoutResult calculate_layout_layers(const LayoutLayers& layers, const RenderLayoutKind& kind,
                                     std::uint32_t width, std::uint32_t height);

// The first step of every frame: looks the layout up at the frame time and writes the
// placements into the frame's layers (source rectangle, target rectangle, radius, flags and
// the nine geometry values at rest). Without a layout or a kind at that time it warns and
// leaves the layers as loaded; an invalid kind fails the frame.
Status calculate_layout(const FrameContext& context, FrameState& frame);

}  // namespace velmora::render
