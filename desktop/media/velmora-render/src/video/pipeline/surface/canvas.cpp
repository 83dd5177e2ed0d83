// The CPU canvas: a Cairo image surface (premultiplied BGRA) drawn in 16 fixed horizontal bands
// by a small pool of threads. Pictures go through pixman (their own byte order, drawn in place),
// rounded shapes are covered analytically, shadows and motion blur are our own kernels.

#include <cairo.h>
#include <pixman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "src/video/pipeline/surface/effects.hpp"
#include "velmora/render/surface.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::render {

// ---- the band pool

class BandPool {
public:
    explicit BandPool(std::size_t threads) : threads_(std::max<std::size_t>(threads, 1)) {
        for (std::size_t i = 1; i < threads_; ++i) {
            workers_.push_back(
                runtime::spawn_thread("render-band-" + std::to_string(i), [this] { work(); }));
        }
    }
    ~BandPool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_) t.join();
    }
    std::size_t threads() const { return threads_; }

    void run(const std::function<void(std::uint32_t)>& f) {
        if (threads_ == 1) {
            for (std::uint32_t b = 0; b < Canvas::kBands; ++b) f(b);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            job_ = &f;
            next_.store(0);
            ++generation_;
        }
        wake_.notify_all();
        drain(f);
        // Every band is taken now. The job is done when every worker that took it has left it,
        // having drawn its bands; a late one must not stay either, or it would claim a band of
        // the next job with this job's (then destroyed) function.
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return active_ == 0; });
        job_ = nullptr;
    }

private:
    void drain(const std::function<void(std::uint32_t)>& f) {
        for (;;) {
            const std::uint32_t b = next_.fetch_add(1);
            if (b >= Canvas::kBands) return;
            f(b);
        }
    }
    void work() {
        std::uint64_t seen = 0;
        for (;;) {
            const std::function<void(std::uint32_t)>* job = nullptr;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || (generation_ != seen && job_ != nullptr); });
                if (stop_) return;
                seen = generation_;
                job = job_;
                ++active_;
            }
            drain(*job);
            std::lock_guard lock(mutex_);
            if (--active_ == 0) done_.notify_all();
        }
    }

    std::size_t threads_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::uint32_t)>* job_ = nullptr;
    std::atomic<std::uint32_t> next_{0};
    std::uint32_t active_ = 0;  // workers inside the current job
    std::uint64_t generation_ = 0;
    bool stop_ = false;
};

std::size_t render_thread_count() {
    if (const char* env = std::getenv("VELMORA_RENDER_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n >= 1 && n <= 64) return static_cast<std::size_t>(n);
    }
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    return std::min<std::size_t>(cpus, Canvas::kBands);
}

// ---- the canvas

Canvas::Canvas(std::uint32_t width, std::uint32_t height, std::size_t threads)
    : width_(width), height_(height) {
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                               static_cast<int>(height));
    surface_ = surface;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        data_ = cairo_image_surface_get_data(surface);
        stride_ = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    }
    pool_ = std::make_unique<BandPool>(threads == 0 ? render_thread_count() : threads);
}

Canvas::~Canvas() {
    pool_.reset();
    cairo_surface_destroy(static_cast<cairo_surface_t*>(surface_));
}

std::size_t Canvas::threads() const {
    return pool_->threads();
}

void Canvas::for_each_band(const std::function<void(std::uint32_t)>& f) {
    pool_->run(f);
}

std::pair<std::uint32_t, std::uint32_t> Canvas::band_rows(std::uint32_t band, std::uint32_t rows) {
    const auto begin = static_cast<std::uint32_t>(std::uint64_t(rows) * band / kBands);
    const auto end = static_cast<std::uint32_t>(std::uint64_t(rows) * (band + 1) / kBands);
    return {begin, end};
}

void Canvas::fill(std::uint32_t argb) {
    if (data_ == nullptr) return;
    for_each_band([&](std::uint32_t band) {
        const auto [y0, y1] = band_rows(band, height_);
        for (std::uint32_t y = y0; y < y1; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(data_ + y * stride_);
            std::fill(row, row + width_, argb);
        }
    });
    cairo_surface_mark_dirty(static_cast<cairo_surface_t*>(surface_));
}

void Canvas::linear_gradient(float x0, float y0, float x1, float y1, std::uint32_t start,
                             std::uint32_t end) {
    if (data_ == nullptr) return;
    auto channel = [](std::uint32_t c, int shift) { return ((c >> shift) & 0xFF) / 255.0; };
    for_each_band([&](std::uint32_t band) {
        const auto [r0, r1] = band_rows(band, height_);
        if (r0 == r1) return;
        // A surface over this band's rows only, so that bands never touch each other's pixels.
        cairo_surface_t* part = cairo_image_surface_create_for_data(
            data_ + r0 * stride_, CAIRO_FORMAT_ARGB32, static_cast<int>(width_),
            static_cast<int>(r1 - r0), static_cast<int>(stride_));
        cairo_t* cr = cairo_create(part);
        cairo_translate(cr, 0, -static_cast<double>(r0));
        cairo_pattern_t* pattern = cairo_pattern_create_linear(x0, y0, x1, y1);
        cairo_pattern_add_color_stop_rgba(pattern, 0, channel(start, 16), channel(start, 8),
                                          channel(start, 0), channel(start, 24));
        cairo_pattern_add_color_stop_rgba(pattern, 1, channel(end, 16), channel(end, 8),
                                          channel(end, 0), channel(end, 24));
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_set_source(cr, pattern);
        cairo_paint(cr);
        cairo_pattern_destroy(pattern);
        cairo_destroy(cr);
        cairo_surface_flush(part);
        cairo_surface_destroy(part);
    });
    cairo_surface_mark_dirty(static_cast<cairo_surface_t*>(surface_));
}

// ---- drawing a layer

namespace {

struct IRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    IRect intersect(const IRect& o) const {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                std::min(bottom, o.bottom)};
    }
    IRect grow(int dx, int dy) const { return {left - dx, top - dy, right + dx, bottom + dy}; }
    IRect shift(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    IRect unite(const IRect& o) const {
        if (empty()) return o;
        if (o.empty()) return *this;
        return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
                std::max(bottom, o.bottom)};
    }
};

// Integers far past any canvas; keeps every rectangle arithmetic inside int.
constexpr double kCoordLimit = 1 << 24;

int clamp_coord(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, -kCoordLimit, kCoordLimit));
}

// The geometry of one draw: the rounded rectangle in its own (unrotated) frame, the rotation,
// and the mapping from canvas pixels to picture pixels.
struct Shape {
    double left, top, right, bottom, radius;
    double cos_a = 1, sin_a = 0, pivot_x = 0, pivot_y = 0;

    // Canvas point to the unrotated frame.
    void unrotate(double x, double y, double& ux, double& uy) const {
        const double dx = x - pivot_x, dy = y - pivot_y;
        ux = pivot_x + cos_a * dx + sin_a * dy;
        uy = pivot_y - sin_a * dx + cos_a * dy;
    }
    // Coverage of the pixel centred at (x, y): signed distance to the rounded rectangle, one
    // pixel of anti-aliasing across the edge.
    float coverage(double x, double y) const {
        double ux, uy;
        unrotate(x, y, ux, uy);
        const double cx = (left + right) * 0.5, cy = (top + bottom) * 0.5;
        const double hx = (right - left) * 0.5, hy = (bottom - top) * 0.5;
        const double r = std::min({radius, hx, hy});
        const double qx = std::abs(ux - cx) - (hx - r);
        const double qy = std::abs(uy - cy) - (hy - r);
        const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
        const double d = outside + std::min(std::max(qx, qy), 0.0) - r;
        return static_cast<float>(std::clamp(0.5 - d, 0.0, 1.0));
    }
    IRect bounds() const {
        double xs[4], ys[4];
        const double px[4] = {left, right, right, left}, py[4] = {top, top, bottom, bottom};
        for (int i = 0; i < 4; ++i) {
            const double dx = px[i] - pivot_x, dy = py[i] - pivot_y;
            // Rotation by +angle (the inverse of unrotate).
            xs[i] = pivot_x + cos_a * dx - sin_a * dy;
            ys[i] = pivot_y + sin_a * dx + cos_a * dy;
        }
        return {clamp_coord(std::floor(*std::min_element(xs, xs + 4)) - 1),
                clamp_coord(std::floor(*std::min_element(ys, ys + 4)) - 1),
                clamp_coord(std::ceil(*std::max_element(xs, xs + 4)) + 1),
                clamp_coord(std::ceil(*std::max_element(ys, ys + 4)) + 1)};
    }
};

// A pixman image over the picture and its canvas-to-picture transform and filter. Made per band
// (pixman images are not shared between threads).
pixman_image_t* picture_image(const LayerPaint& paint, const Shape& shape) {
    auto* image = pixman_image_create_bits_no_clear(
        paint.rgba ? PIXMAN_a8b8g8r8 : PIXMAN_a8r8g8b8, static_cast<int>(paint.width),
        static_cast<int>(paint.height),
        reinterpret_cast<std::uint32_t*>(const_cast<std::byte*>(paint.pixels)),
        static_cast<int>(paint.bytes_per_row));
    if (image == nullptr) return nullptr;
    // canvas -> unrotated -> picture: u = (x' - tx) / sx.
    pixman_f_transform rot, scale, full;
    pixman_f_transform_init_identity(&rot);
    rot.m[0][0] = shape.cos_a;
    rot.m[0][1] = shape.sin_a;
    rot.m[0][2] = shape.pivot_x - shape.cos_a * shape.pivot_x - shape.sin_a * shape.pivot_y;
    rot.m[1][0] = -shape.sin_a;
    rot.m[1][1] = shape.cos_a;
    rot.m[1][2] = shape.pivot_y + shape.sin_a * shape.pivot_x - shape.cos_a * shape.pivot_y;
    pixman_f_transform_init_identity(&scale);
    scale.m[0][0] = 1.0 / paint.sx;
    scale.m[0][2] = -paint.tx / paint.sx;
    scale.m[1][1] = 1.0 / paint.sy;
    scale.m[1][2] = -paint.ty / paint.sy;
    pixman_f_transform_multiply(&full, &scale, &rot);
    pixman_transform t;
    if (!pixman_transform_from_pixman_f_transform(&t, &full)) {
        pixman_image_unref(image);
        return nullptr;
    }
    pixman_image_set_transform(image, &t);
    pixman_image_set_repeat(image, PIXMAN_REPEAT_NONE);
    const double src_per_dst_x = 1.0 / std::abs(paint.sx), src_per_dst_y = 1.0 / std::abs(paint.sy);
    if (src_per_dst_x > 2.0 || src_per_dst_y > 2.0) {
        // Below half size: a box pre-filter over the pixels each canvas pixel covers, so that
        // nothing aliases (what mipmaps do on a GPU).
        int n = 0;
        pixman_fixed_t* params = pixman_filter_create_separable_convolution(
            &n, pixman_double_to_fixed(std::max(src_per_dst_x, 1.0)),
            pixman_double_to_fixed(std::max(src_per_dst_y, 1.0)), PIXMAN_KERNEL_BOX,
            PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 1, 1);
        if (params != nullptr) {
            pixman_image_set_filter(image, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
            std::free(params);
        } else {
            pixman_image_set_filter(image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        }
    } else {
        pixman_image_set_filter(image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    }
    return image;
}

// Draws the picture clipped to the shape into `dst` (premultiplied BGRA, origin (ox, oy) on the
// canvas) over rows [y0, y1) and columns [x0, x1) of the canvas: SRC (replaces) or OVER, with a
// uniform opacity.
void draw_picture_rows(const LayerPaint& paint, const Shape& shape, std::uint8_t* dst,
                       std::size_t stride, int dst_w, int dst_h, int ox, int oy, const IRect& area,
                       pixman_op_t op, float opacity) {
    if (area.empty()) return;
    auto* src = picture_image(paint, shape);
    if (src == nullptr) return;
    auto* target = pixman_image_create_bits_no_clear(PIXMAN_a8r8g8b8, dst_w, dst_h,
                                                     reinterpret_cast<std::uint32_t*>(dst),
                                                     static_cast<int>(stride));
    const int w = area.width(), h = area.height();
    const int mask_stride = (w + 3) & ~3;
    std::vector<std::uint8_t> mask(std::size_t(mask_stride) * h);
    const float scale = 255.0f * std::clamp(opacity, 0.0f, 1.0f);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = mask.data() + std::size_t(y) * mask_stride;
        const double cy = area.top + y + 0.5;
        for (int x = 0; x < w; ++x) {
            row[x] =
                static_cast<std::uint8_t>(shape.coverage(area.left + x + 0.5, cy) * scale + 0.5f);
        }
    }
    auto* mask_image = pixman_image_create_bits_no_clear(
        PIXMAN_a8, w, h, reinterpret_cast<std::uint32_t*>(mask.data()), mask_stride);
    pixman_image_composite32(op, src, mask_image, target, area.left, area.top, 0, 0, area.left - ox,
                             area.top - oy, w, h);
    pixman_image_unref(mask_image);
    pixman_image_unref(target);
    pixman_image_unref(src);
}

std::vector<float> gaussian_weights(float sigma, int& radius) {
    radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
    std::vector<float> w(2 * radius + 1);
    double sum = 0;
    for (int k = -radius; k <= radius; ++k) {
        const double v = std::exp(-double(k) * k / (2.0 * sigma * sigma));
        w[k + radius] = static_cast<float>(v);
        sum += v;
    }
    for (auto& v : w) v = static_cast<float>(v / sum);
    return w;
}

double normal_cdf(double z) {
    return 0.5 * std::erfc(-z / std::numbers::sqrt2);
}

}  // namespace

void Canvas::draw_rect(const LayerPaint& paint, float radius, float angle, float pivot_x,
                       float pivot_y) {
    const RectF& d = paint.destination;
    const bool finite = std::isfinite(d.left) && std::isfinite(d.top) && std::isfinite(d.right) &&
                        std::isfinite(d.bottom) && std::isfinite(radius) && std::isfinite(angle) &&
                        std::isfinite(pivot_x) && std::isfinite(pivot_y) &&
                        std::isfinite(paint.sx) && std::isfinite(paint.sy) &&
                        std::isfinite(paint.tx) && std::isfinite(paint.ty) &&
                        std::isfinite(paint.opacity);
    if (!finite || !(d.right > d.left) || !(d.bottom > d.top) || paint.sx == 0 || paint.sy == 0 ||
        paint.pixels == nullptr || paint.width == 0 || paint.height == 0 || data_ == nullptr ||
        !(paint.opacity > 0)) {
        return;
    }
    if (std::abs(d.right - d.left) > kCoordLimit || std::abs(d.bottom - d.top) > kCoordLimit)
        return;
    Shape shape{d.left, d.top, d.right, d.bottom, std::max(0.0f, radius)};
    const double rad = double(angle) * std::numbers::pi / 180.0;
    shape.cos_a = std::cos(rad);
    shape.sin_a = std::sin(rad);
    shape.pivot_x = pivot_x;
    shape.pivot_y = pivot_y;
    const IRect canvas_rect{0, 0, static_cast<int>(width_), static_cast<int>(height_)};
    const IRect drawn = shape.bounds();

    const bool blur = paint.motion_blur;
    const bool shadow = paint.shadow && std::isfinite(paint.shadow_sigma) && paint.shadow_sigma > 0;
    if (!blur && !shadow) {
        const IRect area = drawn.intersect(canvas_rect);
        if (area.empty()) return;
        for_each_band([&](std::uint32_t band) {
            const auto [r0, r1] = band_rows(band, height_);
            const IRect part = area.intersect({0, int(r0), int(width_), int(r1)});
            draw_picture_rows(paint, shape, data_, stride_, int(width_), int(height_), 0, 0, part,
                              PIXMAN_OP_OVER, paint.opacity);
        });
        return;
    }

    // Motion: affine in the canvas point, so its largest size over the rectangle is at a corner.
    effects::MotionBlur mb{};
    IRect reach_box;
    if (blur) {
        mb.cur_x = d.left;
        mb.cur_y = d.top;
        mb.cur_w = d.width();
        mb.cur_h = d.height();
        mb.prev_x = paint.previous.left;
        mb.prev_y = paint.previous.top;
        mb.prev_w = paint.previous.width();
        mb.prev_h = paint.previous.height();
        mb.strength = paint.blur_strength;
        const bool usable = std::isfinite(mb.prev_x) && std::isfinite(mb.prev_y) &&
                            std::isfinite(mb.prev_w) && std::isfinite(mb.prev_h) &&
                            std::isfinite(mb.strength);
        if (!usable) {
            mb.prev_x = mb.cur_x, mb.prev_y = mb.cur_y, mb.prev_w = mb.cur_w, mb.prev_h = mb.cur_h;
        }
        // The canvas pixels whose samples can reach the drawn layer: for each of the 20 taps
        // the sample point is affine in the pixel (q = s p + t per axis), so the pixels are the
        // preimages of the drawn rectangle, united over the taps.
        auto reach = [&](double lo, double hi, double cur_o, double cur_s, double prev_o,
                         double prev_s, int& out_lo, int& out_hi) {
            const double r = prev_s / cur_s;
            double a = std::numeric_limits<double>::infinity(), b = -a;
            for (int k = 0; k < 20; ++k) {
                const double power = 1.0 - double(mb.strength) * k / 20.0;
                const double sk = 1.0 + power * (1.0 - r);
                const double tk = power * (cur_o * r - prev_o);
                if (!(std::abs(sk) > 1e-6) || !std::isfinite(tk)) {
                    a = -kCoordLimit;
                    b = kCoordLimit;
                    break;
                }
                const double u = (lo - tk) / sk, v = (hi - tk) / sk;
                a = std::min({a, u, v});
                b = std::max({b, u, v});
            }
            out_lo = clamp_coord(std::floor(a)) - 1;
            out_hi = clamp_coord(std::ceil(b)) + 1;
        };
        reach(drawn.left, drawn.right, mb.cur_x, mb.cur_w, mb.prev_x, mb.prev_w, reach_box.left,
              reach_box.right);
        reach(drawn.top, drawn.bottom, mb.cur_y, mb.cur_h, mb.prev_y, mb.prev_h, reach_box.top,
              reach_box.bottom);
    }
    const IRect content = blur ? reach_box.unite(drawn) : drawn;
    int radius_px = 0;
    std::vector<float> weights;
    int sdx = 0, sdy = 0;
    if (shadow) {
        weights = gaussian_weights(paint.shadow_sigma, radius_px);
        sdx = clamp_coord(std::round(paint.shadow_dx));
        sdy = clamp_coord(std::round(paint.shadow_dy));
    }
    // The content that is seen, or that casts a shadow that is seen.
    const IRect needed =
        shadow ? canvas_rect.grow(radius_px + std::abs(sdx), radius_px + std::abs(sdy))
               : canvas_rect;
    const IRect work = content.intersect(needed);
    const IRect shadow_area =
        shadow ? content.shift(sdx, sdy).grow(radius_px, radius_px).intersect(canvas_rect)
               : IRect{};
    const IRect visible = work.intersect(canvas_rect).unite(shadow_area);
    if (visible.empty() && work.empty()) return;

    // 1. The layer as drawn (no opacity), over `work`, or over the part blur reads from.
    IRect drawn_area = work;
    if (blur) {
        // Where the taps of the pixels of `work` can land: its corners moved by their motion
        // (affine, so the corners bound it).
        double lo_x = work.left, hi_x = work.right, lo_y = work.top, hi_y = work.bottom;
        for (double cx : {double(work.left), double(work.right)}) {
            for (double cy : {double(work.top), double(work.bottom)}) {
                const double mx = cx - (mb.prev_x + (cx - mb.cur_x) / mb.cur_w * mb.prev_w);
                const double my = cy - (mb.prev_y + (cy - mb.cur_y) / mb.cur_h * mb.prev_h);
                lo_x = std::min(lo_x, cx + mx);
                hi_x = std::max(hi_x, cx + mx);
                lo_y = std::min(lo_y, cy + my);
                hi_y = std::max(hi_y, cy + my);
            }
        }
        drawn_area =
            drawn.intersect({clamp_coord(std::floor(lo_x)) - 2, clamp_coord(std::floor(lo_y)) - 2,
                             clamp_coord(std::ceil(hi_x)) + 2, clamp_coord(std::ceil(hi_y)) + 2});
    }
    std::vector<std::uint8_t> layer;
    const std::size_t layer_stride = std::size_t(std::max(drawn_area.width(), 0)) * 4;
    if (!drawn_area.empty()) {
        layer.assign(layer_stride * drawn_area.height(), 0);
        for_each_band([&](std::uint32_t band) {
            const auto [r0, r1] = band_rows(band, drawn_area.height());
            const IRect part{drawn_area.left, drawn_area.top + int(r0), drawn_area.right,
                             drawn_area.top + int(r1)};
            draw_picture_rows(paint, shape, layer.data(), layer_stride, drawn_area.width(),
                              drawn_area.height(), drawn_area.left, drawn_area.top, part,
                              PIXMAN_OP_SRC, 1.0f);
        });
    }

    // 2. Motion blur of the drawn layer over `work`.
    const std::uint8_t* content_px = layer.data();
    std::size_t content_stride = layer_stride;
    IRect content_area = drawn_area;
    std::vector<std::uint8_t> blurred;
    if (blur && !work.empty()) {
        content_stride = std::size_t(work.width()) * 4;
        blurred.assign(content_stride * work.height(), 0);
        mb.image = layer.data();
        mb.stride = layer_stride;
        mb.width = drawn_area.empty() ? 0 : drawn_area.width();
        mb.height = drawn_area.empty() ? 0 : drawn_area.height();
        mb.ox = drawn_area.left;
        mb.oy = drawn_area.top;
        if (mb.width > 0 && mb.height > 0) {
            for_each_band([&](std::uint32_t band) {
                const auto [r0, r1] = band_rows(band, work.height());
                for (std::uint32_t y = r0; y < r1; ++y) {
                    effects::motion_blur_row(mb, work.left, work.top + int(y),
                                             std::size_t(work.width()),
                                             blurred.data() + y * content_stride);
                }
            });
        }
        content_px = blurred.data();
        content_area = work;
    }

    // 3. The shadow's alpha over `shadow_area`.
    std::vector<float> shadow_alpha;
    const float shadow_strength = ((paint.shadow_color >> 24) & 0xFF) / 255.0f;
    if (shadow && !shadow_area.empty()) {
        const int sw = shadow_area.width(), sh = shadow_area.height();
        shadow_alpha.assign(std::size_t(sw) * sh, 0.0f);
        const bool closed_form = paint.opaque && !blur && angle == 0.0f;
        if (closed_form) {
            // An opaque picture's drawn alpha is its rounded rectangle: the Gaussian of the plain
            // rectangle in closed form, less the Gaussian of the four rounded-off corners.
            const double sigma = paint.shadow_sigma;
            std::vector<double> fx(sw), fy(sh);
            for (int x = 0; x < sw; ++x) {
                const double px = shadow_area.left + x + 0.5 - sdx;
                fx[x] = normal_cdf((d.right - px) / sigma) - normal_cdf((d.left - px) / sigma);
            }
            for (int y = 0; y < sh; ++y) {
                const double py = shadow_area.top + y + 0.5 - sdy;
                fy[y] = normal_cdf((d.bottom - py) / sigma) - normal_cdf((d.top - py) / sigma);
            }
            std::vector<double> acc(std::size_t(sw) * sh);
            for (int y = 0; y < sh; ++y) {
                for (int x = 0; x < sw; ++x) acc[std::size_t(y) * sw + x] = fx[x] * fy[y];
            }
            const double r = std::min({double(shape.radius), d.width() * 0.5, d.height() * 0.5});
            if (r > 0) {
                const int n = static_cast<int>(std::ceil(r)) + 1;
                const double norm = 1.0 / (sigma * std::sqrt(2 * std::numbers::pi));
                auto g = [&](double t) { return norm * std::exp(-t * t / (2 * sigma * sigma)); };
                const double corners[4][2] = {{d.left, d.top},
                                              {d.right - n, d.top},
                                              {d.left, d.bottom - n},
                                              {d.right - n, d.bottom - n}};
                for (const auto& c : corners) {
                    // The missing coverage of this corner square, pixel by pixel.
                    std::vector<double> miss(std::size_t(n) * n);
                    bool any = false;
                    for (int j = 0; j < n; ++j) {
                        for (int i = 0; i < n; ++i) {
                            const double qx = c[0] + i + 0.5, qy = c[1] + j + 0.5;
                            const bool in_rect =
                                qx >= d.left && qx <= d.right && qy >= d.top && qy <= d.bottom;
                            const double m = in_rect ? 1.0 - shape.coverage(qx, qy) : 0.0;
                            miss[std::size_t(j) * n + i] = m;
                            any = any || m > 0;
                        }
                    }
                    if (!any) continue;
                    // Separable: rows of the result = Gy · miss · Gxᵀ.
                    std::vector<double> gx(std::size_t(sw) * n), gy(std::size_t(sh) * n);
                    for (int x = 0; x < sw; ++x) {
                        const double px = shadow_area.left + x + 0.5 - sdx;
                        for (int i = 0; i < n; ++i)
                            gx[std::size_t(x) * n + i] = g(px - (c[0] + i + 0.5));
                    }
                    for (int y = 0; y < sh; ++y) {
                        const double py = shadow_area.top + y + 0.5 - sdy;
                        for (int j = 0; j < n; ++j)
                            gy[std::size_t(y) * n + j] = g(py - (c[1] + j + 0.5));
                    }
                    std::vector<double> mg(std::size_t(n) * sw);  // miss · Gxᵀ: n rows × sw
                    for (int j = 0; j < n; ++j) {
                        for (int x = 0; x < sw; ++x) {
                            double s = 0;
                            for (int i = 0; i < n; ++i)
                                s += miss[std::size_t(j) * n + i] * gx[std::size_t(x) * n + i];
                            mg[std::size_t(j) * sw + x] = s;
                        }
                    }
                    for (int y = 0; y < sh; ++y) {
                        for (int j = 0; j < n; ++j) {
                            const double w = gy[std::size_t(y) * n + j];
                            if (w < 1e-12) continue;
                            double* out = acc.data() + std::size_t(y) * sw;
                            const double* in = mg.data() + std::size_t(j) * sw;
                            for (int x = 0; x < sw; ++x) out[x] -= w * in[x];
                        }
                    }
                }
            }
            for (std::size_t i = 0; i < acc.size(); ++i) {
                shadow_alpha[i] =
                    static_cast<float>(std::clamp(acc[i], 0.0, 1.0)) * shadow_strength;
            }
        } else if (!content_area.empty()) {
            // Separable Gaussian of the content's alpha. Rows: the shadow's rows moved back by
            // the offset and grown by the kernel; columns likewise.
            const int taps = 2 * radius_px + 1;
            const IRect src_rows{
                shadow_area.left - sdx - radius_px, shadow_area.top - sdy - radius_px,
                shadow_area.right - sdx + radius_px, shadow_area.bottom - sdy + radius_px};
            const int hw = sw;  // horizontal pass output width
            const int hh = src_rows.height();
            std::vector<float> horizontal(std::size_t(hw) * hh, 0.0f);
            for_each_band([&](std::uint32_t band) {
                const auto [r0, r1] = band_rows(band, hh);
                std::vector<float> alpha(std::size_t(src_rows.width()));
                for (std::uint32_t r = r0; r < r1; ++r) {
                    const int y = src_rows.top + int(r);
                    if (y < content_area.top || y >= content_area.bottom) continue;
                    std::fill(alpha.begin(), alpha.end(), 0.0f);
                    const int x0 = std::max(src_rows.left, content_area.left);
                    const int x1 = std::min(src_rows.right, content_area.right);
                    if (x1 <= x0) continue;
                    effects::alpha_of_row(
                        content_px + std::size_t(y - content_area.top) * content_stride +
                            std::size_t(x0 - content_area.left) * 4,
                        alpha.data() + (x0 - src_rows.left), std::size_t(x1 - x0));
                    effects::convolve_row(alpha.data(), horizontal.data() + std::size_t(r) * hw,
                                          std::size_t(hw), weights.data(), std::size_t(taps));
                }
            });
            for_each_band([&](std::uint32_t band) {
                const auto [r0, r1] = band_rows(band, sh);
                for (std::uint32_t y = r0; y < r1; ++y) {
                    float* out = shadow_alpha.data() + std::size_t(y) * sw;
                    for (int k = 0; k < taps; ++k) {
                        effects::add_scaled_row(horizontal.data() + std::size_t(y + k) * hw, out,
                                                std::size_t(sw), weights[k]);
                    }
                    for (int x = 0; x < sw; ++x) out[x] = std::min(out[x], 1.0f) * shadow_strength;
                }
            });
        }
    }

    // 4. Shadow and content as one group, with the paint's opacity, over the canvas.
    const IRect target = visible.intersect(canvas_rect);
    const float opacity = std::clamp(paint.opacity, 0.0f, 1.0f);
    for_each_band([&](std::uint32_t band) {
        const auto [r0, r1] = band_rows(band, height_);
        const IRect part = target.intersect({0, int(r0), int(width_), int(r1)});
        if (part.empty()) return;
        std::vector<std::uint8_t> content_row(std::size_t(part.width()) * 4);
        std::vector<float> shadow_row(std::size_t(part.width()));
        for (int y = part.top; y < part.bottom; ++y) {
            std::fill(content_row.begin(), content_row.end(), 0);
            std::fill(shadow_row.begin(), shadow_row.end(), 0.0f);
            if (y >= content_area.top && y < content_area.bottom && !content_area.empty()) {
                const int x0 = std::max(part.left, content_area.left);
                const int x1 = std::min(part.right, content_area.right);
                if (x1 > x0) {
                    std::memcpy(content_row.data() + std::size_t(x0 - part.left) * 4,
                                content_px + std::size_t(y - content_area.top) * content_stride +
                                    std::size_t(x0 - content_area.left) * 4,
                                std::size_t(x1 - x0) * 4);
                }
            }
            if (!shadow_alpha.empty() && y >= shadow_area.top && y < shadow_area.bottom) {
                const int x0 = std::max(part.left, shadow_area.left);
                const int x1 = std::min(part.right, shadow_area.right);
                if (x1 > x0) {
                    std::memcpy(shadow_row.data() + (x0 - part.left),
                                shadow_alpha.data() +
                                    std::size_t(y - shadow_area.top) * shadow_area.width() +
                                    (x0 - shadow_area.left),
                                std::size_t(x1 - x0) * sizeof(float));
                }
            }
            effects::composite_row(data_ + std::size_t(y) * stride_ + std::size_t(part.left) * 4,
                                   content_row.data(), shadow_row.data(), std::size_t(part.width()),
                                   opacity);
        }
    });
}

}  // namespace velmora::render
