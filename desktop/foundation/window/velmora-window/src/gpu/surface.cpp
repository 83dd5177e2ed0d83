#include "velmora/window/surface.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace velmora::window {
namespace {

// Stands in for a channel that has no frame yet: 4 x 4 texels of transparent black.
const ChannelTextures& dummy_textures() {
    static const ChannelTextures dummy{
        std::vector<std::uint8_t>(4 * 4 * 4, 0), {}, 4, 4, sample::VideoSampleFormat::RGBA};
    return dummy;
}

std::uint32_t pack(Rgba c) {
    auto pm = [&](std::uint8_t v) { return std::uint32_t((v * c.a + 127) / 255); };
    return std::uint32_t(c.a) << 24 | pm(c.r) << 16 | pm(c.g) << 8 | pm(c.b);
}

// A float to an index in [lo, hi]; NaN goes to lo.
int to_index(float v, int lo, int hi) {
    if (!(v >= float(lo))) return lo;
    if (v >= float(hi)) return hi;
    return int(v);
}

void draw_slot(std::uint32_t* image, std::uint32_t width, std::uint32_t height,
               const FramebufferView& view, const ViewSlot& slot, const ChannelTextures& textures,
               bool dark);

}  // namespace

FramebufferSurface::FramebufferSurface(std::shared_ptr<GpuContext> context, bool transparent)
    : context_(std::move(context)), id_(context_->take_surface_id()), transparent_(transparent) {}

FramebufferSurface::~FramebufferSurface() {
    set_surface_channels(*context_, id_, {});
}

Status FramebufferSurface::update_views(std::vector<FramebufferView> views) {
    if (views.size() > kMaxFramebufferViews)
        return Err("Too many framebuffer views: " + std::to_string(views.size()) + " (at most " +
                   std::to_string(kMaxFramebufferViews) + ")");
    views_.clear();
    std::vector<std::string> channels;
    for (FramebufferView& view : views) {
        channels.push_back(view.channel);
        std::string channel = view.channel;
        views_.insert_or_assign(std::move(channel), std::move(view));
    }
    set_surface_channels(*context_, id_, channels);
    return {};
}

Rgba FramebufferSurface::clear_colour() const {
    if (transparent_) return {0, 0, 0, 0};
    if (dark_) return {10, 10, 10, 255};
    return {255, 255, 255, 255};
}

Result<std::vector<ViewSlot>> FramebufferSurface::layout() const {
    if (views_.size() > kMaxFramebufferViews)
        return Err("Unable to calculate vertices and metadata, too many views");
    const float sw = float(size_.width);
    const float sh = float(size_.height);
    std::vector<ViewSlot> slots;
    for (const auto& [channel, view] : views_) {
        ViewSlot slot;
        slot.channel = channel;
        slot.mirrored = view.mirrored;
        auto found = context_->channel_textures().find(channel);
        const ChannelTextures* textures = nullptr;
        if (found != context_->channel_textures().end()) {
            textures = &found->second;
            slot.texture = std::pair{textures->width, textures->height};
            slot.nv12 = textures->format == sample::VideoSampleFormat::NV12;
        }
        const float tw = textures ? float(textures->width) : 4.0f;
        const float th = textures ? float(textures->height) : 4.0f;
        const float px = float(view.x_ratio) * sw;
        const float py = float(view.y_ratio) * sh;
        const float vw = float(view.width_ratio) * sw;
        const float vh = float(view.height_ratio) * sh;
        FrameMetadata& m = slot.metadata;
        if (view.sizing_mode == SizingMode::Fill) {
            m.position[0] = px;
            m.position[1] = py;
            m.size[0] = vw;
            m.size[1] = vh;
            const float ta = tw / th;
            const float va = vw / vh;
            if (ta > va) {
                const float scaled = tw * (vh / th);
                m.cropping[0] = (scaled - vw) / scaled;
            } else if (va > ta) {
                const float scaled = th * (vw / tw);
                m.cropping[1] = (scaled - vh) / scaled;
            }
        } else {
            const float scale = std::min(vw / tw, vh / th);
            const float fw = scale * tw;
            const float fh = scale * th;
            m.position[0] = px + (vw - fw) * 0.5f;
            m.position[1] = py + (vh - fh) * 0.5f;
            m.size[0] = fw;
            m.size[1] = fh;
        }
        slots.push_back(std::move(slot));
    }
    return slots;
}

Status FramebufferSurface::render() {
    std::vector<ViewSlot> slots = VELMORA_TRY(layout());
    if (size_.width == 0 || size_.height == 0) return {};
    if (image_size_ != size_) {
        image_size_ = size_;
        image_.assign(std::size_t(size_.width) * size_.height, 0);
    }
    std::fill(image_.begin(), image_.end(), pack(clear_colour()));
    for (const ViewSlot& slot : slots) {
        auto found = context_->channel_textures().find(slot.channel);
        const ChannelTextures& textures =
            found != context_->channel_textures().end() ? found->second : dummy_textures();
        draw_slot(image_.data(), size_.width, size_.height, views_.at(slot.channel), slot, textures,
                  dark_);
    }
    return {};
}

void FramebufferSurface::paint(cairo_t* cr, double scale) const {
    const Rgba c = clear_colour();
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
    cairo_paint(cr);
    if (!image_.empty()) {
        const int stride = int(image_size_.width) * 4;
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image_.data())),
            CAIRO_FORMAT_ARGB32, int(image_size_.width), int(image_size_.height), stride);
        if (scale > 0) cairo_scale(cr, 1.0 / scale, 1.0 / scale);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_surface_destroy(surface);
    }
    cairo_restore(cr);
}

// ---- drawing one view

namespace {

// Bilinear taps along one axis of a texture of `texels` texels, clamped to its edges.
struct Taps {
    std::vector<std::int32_t> i0, i1;
    std::vector<float> w;
    std::int32_t lowest = 0, highest = 0;

    void resize(std::size_t n) {
        i0.resize(n);
        i1.resize(n);
        w.resize(n);
    }
    void set(std::size_t k, float coordinate, std::int32_t texels) {
        const float t = coordinate * float(texels) - 0.5f;
        const float f = std::floor(t);
        const std::int32_t a = to_index(f, -1, texels);
        w[k] = t - f;
        i0[k] = std::clamp(a, 0, texels - 1);
        i1[k] = std::clamp(a + 1, 0, texels - 1);
    }
};

constexpr float kInv255 = 1.0f / 255.0f;

inline std::uint32_t to8(float v) {
    return std::uint32_t(std::min(std::max(v, 0.0f), 1.0f) * 255.0f + 0.5f);
}

// The rows of one texture plane at vertical coordinate v, blended into `out` (values / 255)
// for the bytes [first, last).
inline void blend_rows(const std::uint8_t* plane, std::size_t row_bytes, std::int32_t rows, float v,
                       std::size_t first, std::size_t last, float* out) {
    const float t = v * float(rows) - 0.5f;
    const float f = std::floor(t);
    const std::int32_t a = to_index(f, -1, rows);
    const float w = t - f;
    const std::uint8_t* r0 = plane + std::size_t(std::clamp(a, 0, rows - 1)) * row_bytes;
    const std::uint8_t* r1 = plane + std::size_t(std::clamp(a + 1, 0, rows - 1)) * row_bytes;
    const float w0 = (1.0f - w) * kInv255;
    const float w1 = w * kInv255;
    for (std::size_t i = first; i < last; ++i) out[i] = float(r0[i]) * w0 + float(r1[i]) * w1;
}

void draw_slot(std::uint32_t* image, std::uint32_t width, std::uint32_t height,
               const FramebufferView& view, const ViewSlot& slot, const ChannelTextures& textures,
               bool dark) {
    const float sw = float(width);
    const float sh = float(height);
    // The view's rectangle as the rasteriser sees it: clip space, then pixel edges; a pixel
    // belongs to the view when its centre does.
    const float left = 2.0f * float(view.x_ratio) - 1.0f;
    const float right = left + 2.0f * float(view.width_ratio);
    const float bottom = 1.0f - 2.0f * float(view.y_ratio) - 2.0f * float(view.height_ratio);
    const float top = bottom + 2.0f * float(view.height_ratio);
    const int x_begin = to_index(std::ceil((left + 1.0f) * 0.5f * sw - 0.5f), 0, int(width));
    const int x_end = to_index(std::ceil((right + 1.0f) * 0.5f * sw - 0.5f), 0, int(width));
    const int y_begin = to_index(std::ceil((1.0f - top) * 0.5f * sh - 0.5f), 0, int(height));
    const int y_end = to_index(std::ceil((1.0f - bottom) * 0.5f * sh - 0.5f), 0, int(height));
    if (x_begin >= x_end || y_begin >= y_end) return;

    const FrameMetadata& m = slot.metadata;
    // Beside a fitted frame: the page's background, 23/255 grey (dark) or
    // (0.96484375, 0.973, 0.96484375) in bytes (light).
    const std::uint32_t band = dark ? pack({23, 23, 23, 255}) : pack({246, 248, 246, 255});
    const bool nv12 = textures.format == sample::VideoSampleFormat::NV12;
    const std::int32_t tw = std::int32_t(textures.width);
    const std::int32_t th = std::int32_t(textures.height);
    const std::int32_t cw = tw / 2;
    const std::int32_t ch = th / 2;
    if (nv12 && (cw == 0 || ch == 0)) return;

    // Columns: which lie inside the frame, and their taps.
    const std::size_t columns = std::size_t(x_end - x_begin);
    std::vector<std::uint8_t> inside(columns);
    Taps primary, secondary;
    primary.resize(columns);
    if (nv12) secondary.resize(columns);
    std::size_t first_inside = columns, last_inside = 0;
    for (std::size_t k = 0; k < columns; ++k) {
        const float fx = float(x_begin + int(k)) + 0.5f;
        const float x = (fx - m.position[0]) / m.size[0];
        const float cx = x * (1.0f - m.cropping[0]) + m.cropping[0] * 0.5f;
        inside[k] = cx >= 0.0f && cx <= 1.0f;
        if (!inside[k]) continue;
        first_inside = std::min(first_inside, k);
        last_inside = k + 1;
        const float u = slot.mirrored ? 1.0f - cx : cx;
        primary.set(k, u, tw);
        if (nv12) secondary.set(k, u, cw);
    }
    std::size_t p_lo = 0, p_hi = 0, s_lo = 0, s_hi = 0;
    if (first_inside < last_inside) {
        auto span = [&](const Taps& t, std::size_t channels, std::size_t& lo, std::size_t& hi) {
            std::int32_t a = t.i0[first_inside], b = t.i1[first_inside];
            for (std::size_t k = first_inside; k < last_inside; ++k) {
                a = std::min(a, t.i0[k]);
                b = std::max(b, t.i1[k]);
            }
            lo = std::size_t(a) * channels;
            hi = (std::size_t(b) + 1) * channels;
        };
        span(primary, nv12 ? 1 : 4, p_lo, p_hi);
        if (nv12) span(secondary, 2, s_lo, s_hi);
    }
    std::vector<float> row_primary(std::size_t(tw) * (nv12 ? 1 : 4));
    std::vector<float> row_secondary(nv12 ? std::size_t(cw) * 2 : 0);
    const bool bgra = textures.format == sample::VideoSampleFormat::BGRA;

    for (int y = y_begin; y < y_end; ++y) {
        std::uint32_t* out = image + std::size_t(y) * width + x_begin;
        const float fy = float(y) + 0.5f;
        const float yn = (fy - m.position[1]) / m.size[1];
        const float cy = yn * (1.0f - m.cropping[1]) + m.cropping[1] * 0.5f;
        if (!(cy >= 0.0f && cy <= 1.0f) || first_inside >= last_inside) {
            std::fill(out, out + columns, band);
            continue;
        }
        std::fill(out, out + first_inside, band);
        std::fill(out + last_inside, out + columns, band);
        if (nv12) {
            blend_rows(textures.primary.data(), std::size_t(tw), th, cy, p_lo, p_hi,
                       row_primary.data());
            blend_rows(textures.secondary.data(), std::size_t(cw) * 2, ch, cy, s_lo, s_hi,
                       row_secondary.data());
            const float* ly = row_primary.data();
            const float* uv = row_secondary.data();
            for (std::size_t k = first_inside; k < last_inside; ++k) {
                const float wl = primary.w[k];
                const float a = ly[primary.i0[k]];
                const float luma = a + (ly[primary.i1[k]] - a) * wl - 0.06274509804f;
                const float wc = secondary.w[k];
                const std::size_t c0 = std::size_t(secondary.i0[k]) * 2;
                const std::size_t c1 = std::size_t(secondary.i1[k]) * 2;
                const float u = uv[c0] + (uv[c1] - uv[c0]) * wc - 0.5f;
                const float v = uv[c0 + 1] + (uv[c1 + 1] - uv[c0 + 1]) * wc - 0.5f;
                const float r = 1.164f * luma + 1.596f * v;
                const float g = 1.164f * luma - 0.392f * u - 0.813f * v;
                const float b = 1.164f * luma + 2.017f * u;
                out[k] = 0xff000000u | to8(r) << 16 | to8(g) << 8 | to8(b);
            }
        } else {
            blend_rows(textures.primary.data(), std::size_t(tw) * 4, th, cy, p_lo, p_hi,
                       row_primary.data());
            const float* px = row_primary.data();
            for (std::size_t k = first_inside; k < last_inside; ++k) {
                const float w = primary.w[k];
                const float* p0 = px + std::size_t(primary.i0[k]) * 4;
                const float* p1 = px + std::size_t(primary.i1[k]) * 4;
                float c[4];
                for (int i = 0; i < 4; ++i) c[i] = p0[i] + (p1[i] - p0[i]) * w;
                const float r = bgra ? c[2] : c[0];
                const float b = bgra ? c[0] : c[2];
                const float alpha = std::min(std::max(c[3], 0.0f), 1.0f);
                out[k] = to8(alpha) << 24 | to8(r * alpha) << 16 | to8(c[1] * alpha) << 8 |
                         to8(b * alpha);
            }
        }
    }
}

}  // namespace
}  // namespace velmora::window
