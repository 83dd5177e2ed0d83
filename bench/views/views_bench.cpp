// The native video views against libswscale and cairo doing the same job.
//   views/render: a 1080p NV12 frame pushed and drawn into a 1280 × 720 view (bilinear,
//     limited-range BT.601), headless; 300 frames.
//   views/baseline_swscale: the same frames by libswscale (NV12 → BGRA, bilinear, 1280 × 720),
//     painted by cairo into an image of the same size.

extern "C" {
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <vector>

#include "velmora/sample/testing.hpp"
#include "velmora/window/surface.hpp"

namespace {

using namespace velmora;
using sample::test::MemoryVideoSample;

constexpr std::uint32_t kW = 1920, kH = 1080, kViewW = 1280, kViewH = 720;
constexpr int kFrames = 300;

// A few distinct moving patterns, reused in turn.
std::vector<sample::VideoSamplePtr> frames() {
    std::vector<sample::VideoSamplePtr> out;
    for (int f = 0; f < 4; ++f) {
        std::vector<std::byte> luma(std::size_t(kW) * kH), chroma(std::size_t(kW) * kH / 2);
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x)
                luma[std::size_t(y) * kW + x] = std::byte((x + y * 3 + f * 17) & 0xff);
        for (std::size_t i = 0; i < chroma.size(); ++i) chroma[i] = std::byte((i * 7 + f) & 0xff);
        out.push_back(std::make_shared<MemoryVideoSample>(
            kW, kH, time::Time{f, 30}, sample::VideoSampleFormat::NV12,
            std::vector<MemoryVideoSample::Plane>{{std::move(luma), kW}, {std::move(chroma), kW}}));
    }
    return out;
}

void render(benchmark::State& state) {
    const auto source = frames();
    auto context = window::create_gpu_context();
    window::FramebufferSurface surface(context, false);
    surface.configure({kViewW, kViewH});
    (void)surface.update_views({{"cam", 0, 0, 1, 1, false, window::SizingMode::Fill}});
    std::size_t i = 0;
    for (auto _ : state) {
        (void)window::push_channel_data(*context, "cam", *source[i++ % source.size()]);
        (void)surface.render();
        benchmark::DoNotOptimize(surface.image().data());
    }
}
BENCHMARK(render)->Name("views/render")->Iterations(kFrames)->Unit(benchmark::kMillisecond);

void baseline_swscale(benchmark::State& state) {
    const auto source = frames();
    SwsContext* sws = sws_getContext(int(kW), int(kH), AV_PIX_FMT_NV12, int(kViewW), int(kViewH),
                                     AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> scaled(std::size_t(kViewW) * kViewH * 4);
    cairo_surface_t* target =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kViewW), int(kViewH));
    cairo_t* cr = cairo_create(target);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& frame = source[i++ % source.size()];
        auto data = frame->data();
        auto view = data->view();
        auto planes = view->planes();
        const std::uint8_t* src[4] = {reinterpret_cast<const std::uint8_t*>(planes[0].data.data()),
                                      reinterpret_cast<const std::uint8_t*>(planes[1].data.data()),
                                      nullptr, nullptr};
        const int src_stride[4] = {int(planes[0].bytes_per_row), int(planes[1].bytes_per_row), 0,
                                   0};
        std::uint8_t* dst[4] = {scaled.data(), nullptr, nullptr, nullptr};
        const int dst_stride[4] = {int(kViewW) * 4, 0, 0, 0};
        sws_scale(sws, src, src_stride, 0, int(kH), dst, dst_stride);
        cairo_surface_t* image = cairo_image_surface_create_for_data(
            scaled.data(), CAIRO_FORMAT_ARGB32, int(kViewW), int(kViewH), int(kViewW) * 4);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_surface_flush(target);
        cairo_surface_destroy(image);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(target));
    }
    cairo_destroy(cr);
    cairo_surface_destroy(target);
    sws_freeContext(sws);
}
BENCHMARK(baseline_swscale)
    ->Name("views/baseline_swscale")
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);

}  // namespace
