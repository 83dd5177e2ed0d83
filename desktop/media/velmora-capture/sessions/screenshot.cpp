#include <cmath>
#include <cstring>
#include <limits>

#include "velmora/capture/screen.hpp"
#include "x_grab.hpp"

namespace velmora::capture {
namespace {

// Truncation toward zero with saturation; negative and NaN give 0.
std::uint32_t to_u32(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

}  // namespace

void set_screenshot_dpi_awareness() {}

ScreenshotSamplePtr scale_screenshot(std::vector<std::byte> pixels, std::uint32_t width,
                                     std::uint32_t height, float scale) {
    if (scale == 1.0f) {
        return std::make_shared<ScreenshotSample>(std::move(pixels), width, height);
    }
    std::uint32_t nw = to_u32(float(width) / scale);
    std::uint32_t nh = to_u32(float(height) / scale);
    if (nw == 0 || nh == 0 || width == 0 || height == 0) {
        return std::make_shared<ScreenshotSample>(std::vector<std::byte>{}, nw, nh);
    }
    std::vector<std::byte> out(std::size_t(nw) * nh * 4);
    for (std::uint32_t i = 0; i < nh; ++i) {
        std::uint32_t row = std::min(to_u32(float(i) * scale), height - 1);
        for (std::uint32_t j = 0; j < nw; ++j) {
            std::uint32_t col = std::min(to_u32(float(j) * scale), width - 1);
            std::memcpy(&out[(std::size_t(i) * nw + j) * 4],
                        &pixels[(std::size_t(row) * width + col) * 4], 4);
        }
    }
    return std::make_shared<ScreenshotSample>(std::move(out), nw, nh);
}

Result<ScreenshotSamplePtr> take_screenshot(const ScreenTarget& target, float scale) {
    auto grabber = TRY(detail::XGrabber::open(target, false));
    auto image = grabber->grab();
    if (!image) {
        if (target.is_window) return Err("Failed to copy window contents");
        return Err("Failed to copy screen contents: " + image.error().chain_text());
    }
    std::uint32_t w = grabber->width();
    std::uint32_t h = grabber->height();
    std::vector<std::byte> pixels(std::size_t(w) * h * 4);
    copy_screen_frame(*image, w, h, std::nullopt, VideoSampleFormat::BGRA, pixels);
    return scale_screenshot(std::move(pixels), w, h, scale);
}

}  // namespace velmora::capture
