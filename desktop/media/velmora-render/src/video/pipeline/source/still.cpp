// Still pictures: the black source, picture files and the built-in pointer pictures, all held
// as premultiplied RGBA (a draw takes its samples as premultiplied: straight alpha would
// brighten the antialiased edges of a picture).

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cursor_art.hpp"
#include "velmora/render/allocator.hpp"
#include "velmora/render/surface.hpp"
#include "velmora/thumbnail/thumbnail.hpp"

namespace velmora::render {
namespace {

class PlaneView final : public sample::VideoSampleView {
public:
    PlaneView(sample::VideoSampleFormat format, std::span<const std::byte> data,
              std::uint32_t bytes_per_row)
        : format_(format), data_(data), bytes_per_row_(bytes_per_row) {}
    sample::VideoSampleFormat format() const override { return format_; }
    std::vector<sample::VideoSamplePlane> planes() const override {
        return {sample::VideoSamplePlane{data_, bytes_per_row_}};
    }

private:
    sample::VideoSampleFormat format_;
    std::span<const std::byte> data_;
    std::uint32_t bytes_per_row_;
};

class StillData final : public sample::VideoSampleData {
public:
    StillData(std::span<const std::byte> data, std::uint32_t bytes_per_row)
        : data_(data), bytes_per_row_(bytes_per_row) {}
    std::unique_ptr<sample::VideoSampleView> view() const override {
        return std::make_unique<PlaneView>(sample::VideoSampleFormat::RGBA, data_, bytes_per_row_);
    }
    std::optional<sample::SharedVideoSampleData> shared() const override { return std::nullopt; }

private:
    std::span<const std::byte> data_;
    std::uint32_t bytes_per_row_;
};

class RenderFrameData final : public sample::VideoSampleData {
public:
    explicit RenderFrameData(const RenderFrame* frame) : frame_(frame) {}
    std::unique_ptr<sample::VideoSampleView> view() const override {
        return std::make_unique<PlaneView>(sample::VideoSampleFormat::BGRA, frame_->bytes(),
                                           frame_->bytes_per_row());
    }
    std::optional<sample::SharedVideoSampleData> shared() const override { return std::nullopt; }

private:
    const RenderFrame* frame_;
};

void premultiply_rgba(std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const unsigned a = pixels[i + 3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c)
            pixels[i + c] = static_cast<std::uint8_t>((pixels[i + c] * a + 127) / 255);
    }
}

bool supported_picture_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    static constexpr std::string_view kExtensions[] = {".jpg", ".jpeg", ".png",  ".gif",
                                                       ".bmp", ".tif",  ".tiff", ".webp"};
    return std::find(std::begin(kExtensions), std::end(kExtensions), ext) != std::end(kExtensions);
}

struct PngReader {
    const unsigned char* data;
    std::size_t size;
    std::size_t offset = 0;
};

cairo_status_t read_png(void* closure, unsigned char* out, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    if (r->size - r->offset < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data + r->offset, length);
    r->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::unique_ptr<sample::VideoSampleData> StillFrame::data() const {
    std::span<const std::byte> bytes;
    if (image_.pixels) bytes = std::as_bytes(std::span<const std::uint8_t>(*image_.pixels));
    return std::make_unique<StillData>(bytes, image_.width * 4);
}

std::unique_ptr<sample::VideoSampleData> RenderFrame::data() const {
    return std::make_unique<RenderFrameData>(this);
}

StillImage create_black_source(std::uint32_t width, std::uint32_t height) {
    return StillImage{std::make_shared<const std::vector<std::uint8_t>>(
                          std::size_t(width) * height * 4, std::uint8_t{0}),
                      width, height};
}

sample::VideoSamplePtr still_frame(const StillImage& image) {
    return std::make_shared<StillFrame>(image);
}

Result<StillImage> load_image_file(const std::filesystem::path& path) {
    if (!supported_picture_extension(path)) {
        return Err("Unsupported image format: " + path.extension().string());
    }
    auto decoded = TRY(thumbnail::decode_picture_rgba(path));
    premultiply_rgba(decoded.pixels);
    return StillImage{std::make_shared<const std::vector<std::uint8_t>>(std::move(decoded.pixels)),
                      decoded.width, decoded.height};
}

Result<StillImage> load_cursor_image(CursorImageKind kind) {
    const auto png = cursor_art_png(static_cast<int>(kind));
    PngReader reader{png.data(), png.size()};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read_png, &reader);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        std::string message = cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        return Err("Failed to decode cursor image: " + message);
    }
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* src = cairo_image_surface_get_data(surface);
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
    // Cairo's ARGB32 is premultiplied native-endian (B, G, R, A in memory): swizzled once here.
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(src + std::size_t(y) * stride);
        std::uint8_t* out = pixels.data() + std::size_t(y) * w * 4;
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = row[x];
            out[x * 4 + 0] = static_cast<std::uint8_t>(p >> 16);
            out[x * 4 + 1] = static_cast<std::uint8_t>(p >> 8);
            out[x * 4 + 2] = static_cast<std::uint8_t>(p);
            out[x * 4 + 3] = static_cast<std::uint8_t>(p >> 24);
        }
    }
    cairo_surface_destroy(surface);
    return StillImage{std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels)),
                      static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

}  // namespace velmora::render
