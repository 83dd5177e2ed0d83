// The CPU compositor against FFmpeg's filter graph composing the same 1080p frame in-process.
//   frame/composite_1080p: gradient, a zoomed rounded 1920 × 1200 screen with its shadow, a
//     mirrored 1280 × 720 corner camera with its shadow, a tilted pointer, then BGRA → YUV420P
//     as the encoder converts it.
//   frame/baseline_ffmpeg_graph: libavfilter from the same frames (gradients, scale, overlay,
//     gblur, alphamerge, hflip, rotate, format=yuv420p).
//   blur/composite_1080p_blur (the screen moving) against blur/baseline_no_blur.

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "velmora/render/surface.hpp"
#include "velmora/sample/testing.hpp"

namespace {

using namespace velmora;
using sample::test::MemoryVideoSample;

constexpr int kW = 1920, kH = 1080;

sample::VideoSamplePtr pattern(std::uint32_t w, std::uint32_t h, int seed) {
    std::vector<std::byte> bytes(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::byte* p = bytes.data() + (std::size_t(y) * w + x) * 4;
            p[0] = std::byte((x + seed) & 0xFF);
            p[1] = std::byte((y * 3 + seed) & 0xFF);
            p[2] = std::byte(((x ^ y) + seed) & 0xFF);
            p[3] = std::byte(255);
        }
    }
    return std::make_shared<MemoryVideoSample>(
        w, h, sample::Time{0, 1}, sample::VideoSampleFormat::BGRA,
        std::vector<MemoryVideoSample::Plane>{{std::move(bytes), w * 4}});
}

struct Frames {
    sample::VideoSamplePtr screen = pattern(1920, 1200, 1);
    sample::VideoSamplePtr camera = pattern(1280, 720, 7);
    sample::VideoSamplePtr cursor =
        render::still_frame(render::load_cursor_image(render::CursorImageKind::MacArrow).value());
};

const Frames& frames() {
    static const Frames f;
    return f;
}

struct Converter {
    SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_BGRA, kW, kH, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    AVFrame* out = [] {
        AVFrame* f = av_frame_alloc();
        f->format = AV_PIX_FMT_YUV420P;
        f->width = kW;
        f->height = kH;
        av_frame_get_buffer(f, 32);
        return f;
    }();
    ~Converter() {
        sws_freeContext(sws);
        av_frame_free(&out);
    }
    void convert(const render::Canvas& canvas) {
        const std::uint8_t* src[1] = {canvas.data()};
        const int stride[1] = {static_cast<int>(canvas.stride())};
        sws_scale(sws, src, stride, 0, kH, out->data, out->linesize);
    }
};

void composite(render::Canvas& canvas, float screen_shift, bool blur) {
    const auto& f = frames();
    canvas.linear_gradient(0, 0, kW, kH, 0xFF3050A0u, 0xFFE0A040u);
    // Zoomed screen (1.5 ×) around a point, rounded, with its shadow.
    render::LayerPaintParams screen;
    screen.source = render::RectF{0, 60, 1920, 1140};
    const float zx = -480 + screen_shift, zy = -270;
    screen.destination = render::RectF{zx, zy, zx + 2880, zy + 1620};
    screen.shadow = true;
    if (blur) {
        screen.motion_blur = true;
        screen.previous = render::RectF{zx - 40, zy - 10, zx - 40 + 2880, zy - 10 + 1620};
    }
    canvas.draw_rect(render::make_layer_paint(f.screen, screen).value(), 36.0f);
    // Mirrored corner camera.
    render::LayerPaintParams camera;
    camera.source = render::RectF{280, 0, 1000, 720};
    camera.destination = render::RectF{1593.6f, 753.6f, 1881.6f, 1041.6f};
    camera.shadow = true;
    camera.mirrored = true;
    canvas.draw_rect(render::make_layer_paint(f.camera, camera).value(), 19.2f);
    // Tilted pointer.
    render::LayerPaintParams pointer;
    pointer.destination = render::RectF{900, 500, 940.5f, 554.9f};
    pointer.shadow = true;
    canvas.draw_rect(render::make_layer_paint(f.cursor, pointer).value(), 0.0f, 12.0f, 900, 500);
}

void BM_composite(benchmark::State& state, bool blur) {
    render::Canvas canvas(kW, kH, 0);
    Converter converter;
    float shift = 0;
    for (auto _ : state) {
        composite(canvas, shift, blur);
        converter.convert(canvas);
        shift = shift == 0 ? 1 : 0;
        benchmark::DoNotOptimize(converter.out->data[0][0]);
    }
}

// ---- the FFmpeg graph

AVFrame* av_frame_of(const sample::VideoSamplePtr& s, AVPixelFormat format) {
    AVFrame* f = av_frame_alloc();
    f->format = format;
    f->width = static_cast<int>(s->width());
    f->height = static_cast<int>(s->height());
    av_frame_get_buffer(f, 32);
    auto data = s->data();
    const auto planes = data->view()->planes();
    for (int y = 0; y < f->height; ++y) {
        std::memcpy(f->data[0] + y * f->linesize[0],
                    planes[0].data.data() + y * planes[0].bytes_per_row, std::size_t(f->width) * 4);
    }
    return f;
}

struct Graph {
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext* screen = nullptr;
    AVFilterContext* camera = nullptr;
    AVFilterContext* cursor = nullptr;
    AVFilterContext* sink = nullptr;

    Graph() {
        auto source = [&](const char* name, int w, int h, const char* fmt) {
            AVFilterContext* ctx = nullptr;
            const std::string args = "video_size=" + std::to_string(w) + "x" + std::to_string(h) +
                                     ":pix_fmt=" + fmt + ":time_base=1/30:pixel_aspect=1/1";
            avfilter_graph_create_filter(&ctx, avfilter_get_by_name("buffer"), name, args.c_str(),
                                         nullptr, graph);
            return ctx;
        };
        screen = source("screen", 1920, 1200, "bgra");
        camera = source("camera", 1280, 720, "bgra");
        cursor = source("cursor", 510, 690, "rgba");
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, graph);
        const char* description =
            "gradients=s=1920x1080:c0=0x3050A0:c1=0xE0A040:n=2:x0=0:y0=0:x1=1920:y1=1080:r=30,"
            "format=bgra[bg];"
            "[screen]crop=1920:1080:0:60,scale=2880:1620,format=bgra,split=3[sc][ss][sk];"
            "[ss]alphaextract,gblur=sigma=20[ssa];"
            "[sk]format=gray,lutyuv=y=0[sblack];[sblack][ssa]alphamerge[sshadow];"
            "[bg][sshadow]overlay=-480:-250[b1];[b1][sc]overlay=-480:-270[b2];"
            "[camera]crop=720:720:280:0,scale=288:288,hflip,format=bgra,split=3[cc][cs][ck];"
            "[cs]alphaextract,gblur=sigma=20[csa];"
            "[ck]format=gray,lutyuv=y=0[cblack];[cblack][csa]alphamerge[cshadow];"
            "[b2][cshadow]overlay=1593:773[b3];[b3][cc]overlay=1593:753[b4];"
            "[cursor]scale=41:55,rotate=0.21:c=none:ow=rotw(0.21):oh=roth(0.21),format=rgba[cur];"
            "[b4][cur]overlay=900:500,format=yuv420p[out]";
        AVFilterInOut* outputs = nullptr;
        AVFilterInOut* inputs = nullptr;
        AVFilterInOut* in_screen = avfilter_inout_alloc();
        AVFilterInOut* in_camera = avfilter_inout_alloc();
        AVFilterInOut* in_cursor = avfilter_inout_alloc();
        in_screen->name = av_strdup("screen");
        in_screen->filter_ctx = screen;
        in_screen->next = in_camera;
        in_camera->name = av_strdup("camera");
        in_camera->filter_ctx = camera;
        in_camera->next = in_cursor;
        in_cursor->name = av_strdup("cursor");
        in_cursor->filter_ctx = cursor;
        outputs = in_screen;
        inputs = avfilter_inout_alloc();
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        if (avfilter_graph_parse_ptr(graph, description, &inputs, &outputs, nullptr) < 0 ||
            avfilter_graph_config(graph, nullptr) < 0) {
            std::abort();
        }
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
    }
    ~Graph() { avfilter_graph_free(&graph); }
};

void BM_ffmpeg_graph(benchmark::State& state) {
    Graph g;
    const auto& f = frames();
    AVFrame* screen = av_frame_of(f.screen, AV_PIX_FMT_BGRA);
    AVFrame* camera = av_frame_of(f.camera, AV_PIX_FMT_BGRA);
    AVFrame* cursor = av_frame_of(f.cursor, AV_PIX_FMT_RGBA);
    AVFrame* out = av_frame_alloc();
    std::int64_t pts = 0;
    std::int64_t composed = 0;
    for (auto _ : state) {
        for (auto [ctx, frame] :
             {std::pair{g.screen, screen}, {g.camera, camera}, {g.cursor, cursor}}) {
            frame->pts = pts;
            if (av_buffersrc_add_frame_flags(ctx, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
                return state.SkipWithError("a frame was refused");
        }
        ++pts;
        while (av_buffersink_get_frame(g.sink, out) >= 0) {
            benchmark::DoNotOptimize(out->data[0][0]);
            av_frame_unref(out);
            ++composed;
        }
    }
    // One composed frame per iteration (the last may still be inside the graph): the baseline
    // does the whole frame's work each time.
    if (composed + 1 < static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("the graph composed fewer frames than it was given");
    av_frame_free(&out);
    av_frame_free(&screen);
    av_frame_free(&camera);
    av_frame_free(&cursor);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("frame/composite_1080p",
                                 [](benchmark::State& s) { BM_composite(s, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("frame/baseline_ffmpeg_graph", BM_ffmpeg_graph)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("blur/composite_1080p_blur",
                                 [](benchmark::State& s) { BM_composite(s, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("blur/baseline_no_blur",
                                 [](benchmark::State& s) { BM_composite(s, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return true;
}();

}  // namespace
