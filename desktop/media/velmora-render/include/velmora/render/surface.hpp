#pragma once

// The drawing surface of the video renderer and the still pictures of the pipeline.
//
// There is no GPU back end on this platform: the surface is a CPU raster image (premultiplied
// BGRA rows of width × 4 bytes) cut into 16 fixed horizontal bands that a small pool of threads
// draws side by side. Every pixel is computed the same way whichever thread draws its band, so a
// frame's bytes never depend on the number of threads.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/render/frame.hpp"
#include "velmora/sample/sample.hpp"
#include "velmora/shared_pool/producer.hpp"

namespace velmora::render {

// ---- still pictures

// 8-bit RGBA rows of exactly width × 4 bytes, premultiplied by alpha.
struct StillImage {
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A still image's frame: its pixel array (not copied), format RGBA, time 0.
class StillFrame final : public sample::VideoSample {
public:
    explicit StillFrame(StillImage image) : image_(std::move(image)) {}
    std::uint32_t width() const override { return image_.width; }
    std::uint32_t height() const override { return image_.height; }
    sample::Time time() const override { return sample::Time{0, 1'000'000'000}; }
    std::unique_ptr<sample::VideoSampleData> data() const override;

private:
    StillImage image_;
};

// width × height × 4 zero bytes (transparent black).
StillImage create_black_source(std::uint32_t width, std::uint32_t height);
// One of the built-in pointer pictures (510 × 690, 270 × 540, 555 × 549).
Result<StillImage> load_cursor_image(CursorImageKind kind);
// A picture file by its extension (jpg, jpeg, png, gif, bmp, tif, tiff, webp); the content is
// not sniffed. The open or decode error unchanged.
Result<StillImage> load_image_file(const std::filesystem::path& path);
sample::VideoSamplePtr still_frame(const StillImage& image);

// ---- drawing

struct RectF {
    float left = 0, top = 0, right = 0, bottom = 0;
    float width() const { return right - left; }
    float height() const { return bottom - top; }
};

// The effects of a draw: asked for in LayerPaintParams and carried unchanged into LayerPaint.
struct PaintEffects {
    bool shadow = false;
    float shadow_dx = 0.0f;
    float shadow_dy = 20.0f;
    float shadow_sigma = 20.0f;
    std::uint32_t shadow_color = 0x64000000;  // ARGB: black at 100/255
    bool motion_blur = false;
    RectF previous;  // the destination in the previous frame (motion blur only)
    float blur_strength = 0.75f;
    float opacity = 1.0f;
};

// The parameters of a layer's paint (pictures, backgrounds, the cursor).
struct LayerPaintParams : PaintEffects {
    std::optional<RectF> source;       // part of the sample; absent: all of it
    std::optional<RectF> destination;  // where it goes; absent: (0, 0, sample size)
    bool mirrored = false;
};

// A paint ready to draw: the sample (kept alive), the mapping from canvas to sample pixels
// and the effects.
struct LayerPaint : PaintEffects {
    sample::VideoSamplePtr sample;
    const std::byte* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bytes_per_row = 0;
    bool rgba = false;  // RGBA byte order (drawn in place), else BGRA
    // Local matrix: canvas = (sx * u + tx, sy * v + ty) for sample pixel (u, v).
    float sx = 1, sy = 1, tx = 0, ty = 0;
    RectF destination;
    // The picture is known to be opaque (decoded video), so its shadow may be computed from
    // the shape alone.
    bool opaque = false;
};

Result<LayerPaint> make_layer_paint(sample::VideoSamplePtr sample, const LayerPaintParams& params);

class BandPool;

// The CPU canvas: premultiplied BGRA rows.
class Canvas {
public:
    Canvas(std::uint32_t width, std::uint32_t height, std::size_t threads);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::size_t stride() const { return stride_; }
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t threads() const;

    // Replaces every pixel with an ARGB colour.
    void fill(std::uint32_t argb);
    // A linear gradient from (x0, y0) to (x1, y1), clamped outside, drawn over the canvas.
    void linear_gradient(float x0, float y0, float x1, float y1, std::uint32_t start_argb,
                         std::uint32_t end_argb);
    // Draws the paint inside a rounded rectangle (the paint's destination, corner radius
    // `radius`), rotated by `angle` degrees around (pivot_x, pivot_y). A rectangle that is empty
    // or not finite, or a radius or angle that is not finite, draws nothing.
    void draw_rect(const LayerPaint& paint, float radius, float angle = 0.0f, float pivot_x = 0.0f,
                   float pivot_y = 0.0f);

    // Runs f(band) for the 16 fixed bands; returns when all are done.
    void for_each_band(const std::function<void(std::uint32_t band)>& f);
    // Rows [begin, end) of band `band` of a region of `rows` rows.
    static std::pair<std::uint32_t, std::uint32_t> band_rows(std::uint32_t band,
                                                             std::uint32_t rows);
    static constexpr std::uint32_t kBands = 16;

    // The underlying Cairo image surface (cairo_surface_t*).
    void* cairo_surface() const { return surface_; }

private:
    std::uint32_t width_;
    std::uint32_t height_;
    std::size_t stride_ = 0;
    std::uint8_t* data_ = nullptr;
    void* surface_ = nullptr;
    std::unique_ptr<BandPool> pool_;
};

// Threads for drawing: min(processors, 16), or VELMORA_RENDER_THREADS when set (1 to 64).
std::size_t render_thread_count();

// ---- surfaces

class SurfaceManager {
public:
    virtual ~SurfaceManager() = default;
    // The canvas of every frame (always the same one).
    virtual Canvas& canvas() = 0;
    // The drawn frame as BGRA: in a buffer of the pool when one is given, else an owned array.
    virtual Result<sample::VideoSamplePtr> read_frame(
        const std::optional<shared_pool::ProducerPool>& pool) = 0;
    // Another name of read_frame.
    Result<sample::VideoSamplePtr> finish_frame(
        const std::optional<shared_pool::ProducerPool>& pool) {
        return read_frame(pool);
    }
};

class CpuSurfaceManager final : public SurfaceManager {
public:
    CpuSurfaceManager(std::uint32_t width, std::uint32_t height, std::size_t threads);
    Canvas& canvas() override { return canvas_; }
    Result<sample::VideoSamplePtr> read_frame(
        const std::optional<shared_pool::ProducerPool>& pool) override;

private:
    Canvas canvas_;
};

// Fails with "Failed to get hardware adapter and device": no GPU back end here.
Result<std::unique_ptr<SurfaceManager>> create_gpu_surface_manager(std::int32_t width,
                                                                   std::int32_t height);
// "Unable to create raster surface with dimensions {}x{}" for a size of 0 or past the limit.
Result<std::unique_ptr<CpuSurfaceManager>> create_raster_surface(std::int32_t width,
                                                                 std::int32_t height,
                                                                 std::size_t threads = 0);
// The GPU surface, or (after its error and the fallback warning) the CPU one.
Result<std::unique_ptr<SurfaceManager>> create_surface_manager(std::int32_t width,
                                                               std::int32_t height,
                                                               std::size_t threads = 0);

}  // namespace velmora::render
