#include "tasks/source_thumbnail.hpp"

#include <png.h>
#include <zlib.h>

#include <cstring>

#include "velmora/capture/capture_set.hpp"
#include "velmora/capture/screen.hpp"
#include "velmora/capture/source_manager.hpp"

namespace velmora::tasks {

namespace {

constexpr float kThumbnailScale = 2.0f;

std::string unable_text(const std::string& source_id) {
    return "Unable to generate thumbnail for source " + source_id;
}

struct PngWriter {
    std::vector<std::uint8_t> bytes;
    std::string error;
};

void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
    writer->bytes.insert(writer->bytes.end(), data, data + length);
}

void png_flush(png_structp) {}

void png_fail(png_structp png, png_const_charp message) {
    auto* writer = static_cast<PngWriter*>(png_get_error_ptr(png));
    writer->error = message ? message : "PNG encoding failed";
    png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp) {}

Result<std::vector<std::uint8_t>> encode_rgb_png(const std::vector<std::uint8_t>& rgb,
                                                 std::uint32_t width, std::uint32_t height) {
    PngWriter writer;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, png_fail, png_warn);
    if (png == nullptr) return Err(std::string("Unable to create the PNG encoder"));
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return Err(std::string("Unable to create the PNG encoder"));
    }
    std::vector<png_const_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = rgb.data() + std::size_t(y) * width * 3;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return Err(writer.error);
    }
    png_set_write_fn(png, &writer, png_append, png_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    png_write_rows(png, const_cast<png_bytepp>(rows.data()), height);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::move(writer.bytes);
}

}  // namespace

ThumbnailCapture system_thumbnail_capture() {
    ThumbnailCapture capture;
    capture.list_sources = []() -> Result<capture::CaptureSourceList> {
        auto manager = capture::create_source_manager();
        if (!manager.ok()) return Err(std::move(manager).error());
        return capture::list_capture_sources(**manager);
    };
    capture.screenshots = [](const std::vector<capture::SharedCaptureSource>& sources,
                             float scale) -> Result<std::map<std::string, sample::VideoSamplePtr>> {
        auto taken = capture::take_screenshots(sources, scale);
        if (!taken.ok()) return Err(std::move(taken).error());
        std::map<std::string, sample::VideoSamplePtr> out;
        for (auto& [id, shot] : *taken) out.emplace(id, shot);
        return out;
    };
    return capture;
}

Result<std::vector<std::uint8_t>> screenshot_png(const sample::VideoSample& screenshot,
                                                 const std::string& source_id) {
    const std::uint32_t width = screenshot.width();
    const std::uint32_t height = screenshot.height();
    auto data = screenshot.data();
    if (!data) return Err(unable_text(source_id));
    auto view = data->view();
    if (!view) return Err(unable_text(source_id));
    const sample::VideoSampleFormat format = view->format();
    const bool bgra = format == sample::VideoSampleFormat::BGRA;
    if (!bgra && format != sample::VideoSampleFormat::RGBA) {
        return Err("Unsupported format: " + std::string(sample::video_sample_format_name(format)));
    }
    const auto planes = view->planes();
    if (planes.empty()) return Err(unable_text(source_id));
    const auto& plane = planes.front();
    const std::size_t stride = plane.bytes_per_row;
    const std::size_t row_bytes = std::size_t(width) * 4;
    if (width > 0 && height > 0 &&
        (stride < row_bytes || plane.data.size() < stride * (height - 1) + row_bytes)) {
        return Err(unable_text(source_id));
    }
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3, 0);
    const auto* src = reinterpret_cast<const std::uint8_t*>(plane.data.data());
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = src + stride * y;
        std::uint8_t* out = rgb.data() + std::size_t(y) * width * 3;
        for (std::uint32_t x = 0; x < width; ++x, row += 4, out += 3) {
            out[0] = bgra ? row[2] : row[0];
            out[1] = row[1];
            out[2] = bgra ? row[0] : row[2];
        }
    }
    return encode_rgb_png(rgb, width, height);
}

Result<std::vector<std::uint8_t>> make_source_thumbnail(const std::string& source_id,
                                                        const ThumbnailCapture& capture) {
    auto sources = capture.list_sources();
    if (!sources.ok()) return Err(std::move(sources).error());
    capture::SharedCaptureSource source;
    for (const auto& entry : *sources) {
        if (entry.source && entry.source->id() == source_id) {
            source = entry.source;
            break;
        }
    }
    if (!source) return Err(std::string("Source not found"));
    capture::set_screenshot_dpi_awareness();
    auto shots = capture.screenshots({source}, kThumbnailScale);
    if (!shots.ok()) return Err(std::move(shots).error());
    auto found = shots->find(source->id());
    if (found == shots->end() || !found->second) return Err(unable_text(source_id));
    return screenshot_png(*found->second, source_id);
}

runtime::Task<task::ExecutorOutcome<task::SourceThumbnailTaskResult>> run_source_thumbnail_task(
    const task::SourceThumbnailTaskArgs& args, task::TaskContextPtr) {
    auto png = make_source_thumbnail(args.source_id, system_thumbnail_capture());
    if (!png.ok()) co_return task::TaskError::other(png.error().message());
    task::SourceThumbnailTaskResult result;
    result.data = std::move(*png);
    co_return result;
}

}  // namespace velmora::tasks
