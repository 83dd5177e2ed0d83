// The layer paint: a picture mapped from its source rectangle onto a destination, with the
// effects that the draw applies (drop shadow, motion blur, opacity, mirroring).

#include <cmath>

#include "velmora/render/surface.hpp"

namespace velmora::render {

Result<LayerPaint> make_layer_paint(sample::VideoSamplePtr sample, const LayerPaintParams& params) {
    const std::uint32_t width = sample->width(), height = sample->height();
    auto data = sample->data();
    auto view = data->view();
    const auto planes = view->planes();
    if (planes.empty()) return Err("No sample planes found");
    const auto format = view->format();
    if (format == sample::VideoSampleFormat::NV12) return Err("NV12 format is not supported");
    const auto& plane = planes.front();
    // The plane must hold every row it claims, so that no sampler reads outside the picture.
    const std::uint64_t row = std::uint64_t(width) * 4;
    const bool fits =
        width > 0 && height > 0 && plane.bytes_per_row >= row && plane.bytes_per_row % 4 == 0 &&
        plane.data.size() >= std::uint64_t(plane.bytes_per_row) * (height - 1) + row &&
        width <= 32767 && height <= 32767 && plane.bytes_per_row <= 0x7FFFFFFF;
    if (!fits) return Err("Unable to create image from data");

    LayerPaint paint;
    paint.pixels = plane.data.data();
    paint.width = width;
    paint.height = height;
    paint.bytes_per_row = plane.bytes_per_row;
    paint.rgba = format == sample::VideoSampleFormat::RGBA;
    // Decoded video is opaque; still pictures and pointers may carry alpha.
    paint.opaque = dynamic_cast<const StillFrame*>(sample.get()) == nullptr;
    paint.sample = std::move(sample);

    const RectF source = params.source.value_or(RectF{0, 0, float(width), float(height)});
    const RectF dest = params.destination.value_or(RectF{0, 0, float(width), float(height)});
    const float sw = source.width(), sh = source.height();
    const float dw = dest.width(), dh = dest.height();
    paint.sx = dw / sw;
    paint.sy = dh / sh;
    paint.ty = dest.top - paint.sy * source.top;
    if (params.mirrored) {
        paint.tx = dest.left + dw + paint.sx * source.left;
        paint.sx = -paint.sx;
    } else {
        paint.tx = dest.left - paint.sx * source.left;
    }
    paint.destination = dest;
    static_cast<PaintEffects&>(paint) = params;
    return paint;
}

}  // namespace velmora::render
