// The choice of drawing surface (no GPU back end exists here, so always the CPU raster surface
// after the GPU attempt's two log lines) and the read-back of a drawn frame.

#include <cairo.h>

#include <cstring>

#include "velmora/log/log.hpp"
#include "velmora/render/allocator.hpp"
#include "velmora/render/surface.hpp"

namespace velmora::render {
namespace {

constexpr std::string_view kTarget = "velmora_render::video::pipeline::surface";
// Cairo's image surfaces end at 32767 pixels a side.
constexpr std::int32_t kMaxSurfaceSide = 32767;

}  // namespace

CpuSurfaceManager::CpuSurfaceManager(std::uint32_t width, std::uint32_t height, std::size_t threads)
    : canvas_(width, height, threads) {}

Result<sample::VideoSamplePtr> CpuSurfaceManager::read_frame(
    const std::optional<shared_pool::ProducerPool>& pool) {
    const std::uint32_t w = canvas_.width(), h = canvas_.height();
    const std::size_t row = std::size_t(w) * 4;
    const std::size_t size = row * h;
    cairo_surface_flush(static_cast<cairo_surface_t*>(canvas_.cairo_surface()));
    auto copy_into = [&](std::byte* out) {
        if (canvas_.stride() == row) {
            std::memcpy(out, canvas_.data(), size);
        } else {
            for (std::uint32_t y = 0; y < h; ++y) {
                std::memcpy(out + y * row, canvas_.data() + y * canvas_.stride(), row);
            }
        }
    };
    if (canvas_.data() == nullptr || canvas_.stride() < row) {
        return Err("Unable to read pixels from image");
    }
    if (pool) {
        auto buffer = TRY(shared_pool::allocate_shared_buffer(*pool, size));
        if (buffer.bytes().size() < size) return Err("Unable to read pixels from image");
        copy_into(buffer.bytes_mut().data());
        std::vector<sample::VideoSamplePacketSharedDataPlane> planes{
            // A side is at most 32767 pixels, so a plane's size fits in 32 bits.
            {0, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(row)}};
        return sample::make_shared_video_sample(std::move(planes), std::move(buffer),
                                                sample::Time{0, 1'000'000'000}, w, h,
                                                sample::VideoSampleFormat::BGRA);
    }
    SampleBuffer<std::byte> buffer(size);
    copy_into(buffer.values().data());
    return sample::VideoSamplePtr(std::make_shared<RenderFrame>(std::move(buffer), w, h));
}

Result<std::unique_ptr<SurfaceManager>> create_gpu_surface_manager(std::int32_t, std::int32_t) {
    return Err("Failed to get hardware adapter and device");
}

Result<std::unique_ptr<CpuSurfaceManager>> create_raster_surface(std::int32_t width,
                                                                 std::int32_t height,
                                                                 std::size_t threads) {
    auto fail = [&] {
        return Err("Unable to create raster surface with dimensions " + std::to_string(width) +
                   "x" + std::to_string(height));
    };
    if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) {
        return fail();
    }
    auto manager = std::make_unique<CpuSurfaceManager>(static_cast<std::uint32_t>(width),
                                                       static_cast<std::uint32_t>(height), threads);
    if (manager->canvas().data() == nullptr) return fail();
    return manager;
}

Result<std::unique_ptr<SurfaceManager>> create_surface_manager(std::int32_t width,
                                                               std::int32_t height,
                                                               std::size_t threads) {
    auto gpu = create_gpu_surface_manager(width, height);
    if (gpu.ok()) {
        log::info(kTarget, "using accelerated GPU surface manager");
        return std::move(gpu).value();
    }
    log::error(kTarget, "failed to initialize gpu surface manager: {}", gpu.error().chain_text());
    log::warn(kTarget, "falling back to cpu surface manager, this will result in slow rendering");
    auto cpu = TRY(create_raster_surface(width, height, threads));
    return std::unique_ptr<SurfaceManager>(std::move(cpu));
}

}  // namespace velmora::render
