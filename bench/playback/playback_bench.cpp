// The player's decoding path against plain FFmpeg. frames/player: 300 frames of a 1080p30 H.264
// clip through the player's decoder worker into a session channel drained at once, each packet
// opened in a consumer pool; frames/baseline_ffmpeg: libavcodec decoding and libswscale
// conversion to the same format on one thread. seek/player: a Seek to ten points between key
// frames until the urgent frame is opened in the consumer pool; seek/playback: the same seeks
// through the playback service's video renderer thread over a timeline of the clip;
// seek/baseline_ffmpeg: seeking to the key frame before, decoding to the target and converting
// it.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "service/services/playback/mod.hpp"
#include "service/services/playback/render.hpp"
#include "service/services/player/session.hpp"
#include "velmora/model/json.hpp"
#include "velmora/playback/channel.hpp"
#include "velmora/sample/packets.hpp"
#include "velmora/sample/testing.hpp"
#include "velmora/shared_pool/consumer.hpp"
#include "velmora/shared_pool/producer.hpp"

namespace {

using namespace velmora;
namespace vp = velmora::playback;
namespace sp = velmora::service::player;
using Request = sp::DecoderRequest;

constexpr int kFrames = 300;
// Mid-GOP points of the clip (key frames every second).
constexpr double kSeekPoints[] = {0.5, 1.4, 2.6, 3.3, 4.7, 5.5, 6.2, 7.8, 8.4, 9.6};

// The clip, made once: 1920x1080 at 30 fps, a key frame every 30 frames.
const std::filesystem::path& clip() {
    static sample::test::TempDir dir;
    static const std::filesystem::path path = [] {
        const auto p = dir / "clip.mp4";
        const std::string command =
            "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v " +
            std::to_string(kFrames) + " -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p '" +
            p.string() + "'";
        if (std::system(command.c_str()) != 0) std::abort();
        return p;
    }();
    return path;
}

shared_pool::ProducerPool producer() {
    auto options = shared_pool::default_producer_pool_options();
    options.scope = "player-bench";
    auto pool = shared_pool::create_producer_pool(execution_scope::ExecutionScope::Dev, options);
    if (!pool) std::abort();
    return std::move(*pool);
}

struct Worker {
    runtime::Sender<Request> requests;
    vp::PeekableReceiver<vp::VideoSourceMessage> frames;
    vp::PeekableReceiver<vp::VideoSourceMessage> urgent;
    std::thread thread;

    Worker(const shared_pool::ProducerPool& pool, std::size_t slots) {
        auto [tx, rx] = runtime::channel<Request>(sp::kDecoderRequestCapacity);
        auto [frames_tx, frames_rx] = vp::playback_channel<vp::VideoSourceMessage>(slots);
        auto [urgent_tx, urgent_rx] = vp::playback_channel<vp::VideoSourceMessage>(30);
        requests = std::move(tx);
        frames = std::move(frames_rx);
        urgent = std::move(urgent_rx);
        sp::DecoderWorkerInputs in;
        in.media_id = "bench";
        in.pool = pool;
        in.requests = std::move(rx);
        thread = sp::spawn_player_decoder_worker(std::move(in));
        send(Request{Request::RegisterVideoSource{frames_tx, urgent_tx}});
        send(Request{Request::NewMedia{clip().string()}});
    }
    ~Worker() {
        (void)requests.try_send(Request{Request::Terminate{}});
        requests.reset();
        frames = {};
        urgent = {};
        thread.join();
    }
    void send(Request r) { (void)requests.send(std::move(r)).wait(); }
};

bool open_in(const shared_pool::ConsumerPool& consumer, const sample::VideoSamplePtr& frame) {
    auto opened =
        sample::video_sample_from_packet(sample::video_sample_to_packet(*frame), consumer);
    benchmark::DoNotOptimize(opened);
    return opened.ok();
}

void frames_player(benchmark::State& state) {
    clip();
    auto pool = producer();
    auto consumer = shared_pool::create_consumer_pool(execution_scope::ExecutionScope::Dev);
    for (auto _ : state) {
        Worker worker(pool, vp::kVideoChannelCapacity);
        int frames = 0;
        for (bool ended = false; !ended;) {
            auto drained = worker.frames.drain();
            if (!drained) break;
            for (auto& m : *drained) {
                if (m.is_end()) {
                    ended = true;
                    break;
                }
                if (open_in(consumer, m.frame)) ++frames;
            }
            if (ended) break;
            if (drained->empty()) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            } else {
                // The worker rests once the channel is nearly full: ask for more, as the
                // session does.
                (void)worker.requests.try_send(Request{Request::BufferRequest{0.0}});
            }
        }
        if (frames != kFrames) state.SkipWithError("not every frame arrived");
    }
}
BENCHMARK(frames_player)->Name("frames/player")->Unit(benchmark::kMillisecond)->Iterations(3);

struct Ffmpeg {
    AVFormatContext* input = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int stream = -1;
    std::vector<std::uint8_t> rgba;

    Ffmpeg() {
        if (avformat_open_input(&input, clip().c_str(), nullptr, nullptr) < 0) std::abort();
        avformat_find_stream_info(input, nullptr);
        const AVCodec* decoder = nullptr;
        stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, input->streams[stream]->codecpar);
        avcodec_open2(codec, decoder, nullptr);
        scaler =
            sws_getContext(codec->width, codec->height, codec->pix_fmt, codec->width, codec->height,
                           AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        rgba.resize(std::size_t(codec->width) * codec->height * 4);
    }
    ~Ffmpeg() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&input);
    }
    void convert() {
        std::uint8_t* planes[1] = {rgba.data()};
        int strides[1] = {codec->width * 4};
        sws_scale(scaler, frame->data, frame->linesize, 0, codec->height, planes, strides);
        benchmark::DoNotOptimize(rgba.data());
    }
    // The next decoded frame (its time in seconds), or a negative time at the end.
    double next() {
        for (;;) {
            if (avcodec_receive_frame(codec, frame) == 0) {
                return static_cast<double>(frame->best_effort_timestamp) *
                       av_q2d(input->streams[stream]->time_base);
            }
            if (av_read_frame(input, packet) < 0) {
                // The end: what the decoder still holds comes out on the following calls.
                avcodec_send_packet(codec, nullptr);
                if (avcodec_receive_frame(codec, frame) == 0) {
                    return static_cast<double>(frame->best_effort_timestamp) *
                           av_q2d(input->streams[stream]->time_base);
                }
                return -1.0;
            }
            if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
        }
    }
};

void frames_baseline_ffmpeg(benchmark::State& state) {
    clip();
    for (auto _ : state) {
        Ffmpeg f;
        int frames = 0;
        while (f.next() >= 0.0) {
            f.convert();
            ++frames;
        }
        if (frames != kFrames) state.SkipWithError("not every frame decoded");
    }
}
BENCHMARK(frames_baseline_ffmpeg)
    ->Name("frames/baseline_ffmpeg")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The first frame of seek `id`: the urgent one, or (when the worker had no room to answer at
// once and was asked for more, as the session does) the first on the main channel.
bool first_frame_of_seek(Worker& worker, const shared_pool::ConsumerPool& consumer, vp::SeekId id,
                         double point) {
    for (;;) {
        auto urgent = worker.urgent.take();
        if (!urgent) return false;
        if (*urgent && (*urgent)->seek_id == id) return open_in(consumer, (*urgent)->frame);
        auto drained = worker.frames.drain();
        if (!drained) return false;
        for (auto& m : *drained)
            if (!m.is_end() && m.seek_id == id) return open_in(consumer, m.frame);
        if (!drained->empty()) {
            (void)worker.requests.try_send(Request{Request::BufferRequest{point}});
        } else if (!*urgent) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
}

void seek_player(benchmark::State& state) {
    clip();
    auto pool = producer();
    auto consumer = shared_pool::create_consumer_pool(execution_scope::ExecutionScope::Dev);
    Worker worker(pool, 3);
    vp::SeekId id = 0;
    for (auto _ : state) {
        for (double point : kSeekPoints) {
            worker.send(Request{Request::Seek{point, ++id}});
            if (!first_frame_of_seek(worker, consumer, id, point)) {
                state.SkipWithError("no frame for the seek");
                return;
            }
        }
    }
}
BENCHMARK(seek_player)->Name("seek/player")->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The playback service's video renderer thread over a timeline of the clip alone, at the
// project size of the clip and the best quality.
struct VideoRendererThread {
    using Request = service::playback::RendererRequest;
    runtime::Sender<Request> requests;
    vp::PeekableReceiver<vp::VideoSourceMessage> frames;
    vp::PeekableReceiver<vp::VideoSourceMessage> urgent;
    std::thread thread;

    explicit VideoRendererThread(const shared_pool::ProducerPool& pool) {
        store::PlaybackArgs args;
        args.resolution = {1920, 1080};
        args.quality = store::PlaybackQuality::Best;
        args.win32_use_hardware_decoding = false;
        auto options = service::playback::playback_renderer_options(args, pool, std::nullopt).first;
        auto [tx, rx] = runtime::channel<Request>(service::playback::kRendererRequestCapacity);
        auto [frames_tx, frames_rx] =
            vp::playback_channel<vp::VideoSourceMessage>(vp::kVideoChannelCapacity);
        auto [urgent_tx, urgent_rx] =
            vp::playback_channel<vp::VideoSourceMessage>(vp::kVideoChannelCapacity);
        requests = std::move(tx);
        frames = std::move(frames_rx);
        urgent = std::move(urgent_rx);
        thread = service::playback::spawn_video_renderer_thread(
            service::playback::video_only_renderer(std::move(options)), std::move(rx));
        send(Request{Request::RegisterVideoSource{frames_tx, urgent_tx}});
        send(Request{Request::SetTimeline{timeline()}});
    }
    ~VideoRendererThread() {
        (void)requests.try_send(Request{Request::Terminate{}});
        requests.reset();
        frames = {};
        urgent = {};
        thread.join();
    }
    void send(Request r) { (void)requests.send(std::move(r)).wait(); }

    static render::RenderTimeline timeline() {
        const std::string duration = std::to_string(kFrames / 30.0);
        const std::string text =
            R"({"layout":{"segments":[{"kind":{"Fullscreen":{"layer":"Screen:0"}},)"
            R"("segment_start_time":0.0,"segment_end_time":)" +
            duration +
            R"(,"transition":false}]},"background":{"segments":[{"kind":{"Solid":{"color":)"
            R"({"r":0,"g":0,"b":0}}},"segment_start_time":0.0,"segment_end_time":)" +
            duration + R"(}]},"video":[{"id":"Screen:0","segments":[{"kind":{"Video":{"path":")" +
            clip().string() +
            R"(","cursor_path":null,"requires_synthetic_cursor":false}},"media_start_time":0.0,)"
            R"("segment_start_time":0.0,"segment_end_time":)" +
            duration +
            R"(,"mirrored":false}],"content_kind":"Screen"}],"audio":[],"screen_zoom":)"
            R"({"segments":[]}})";
        auto read = model::read_json<render::RenderTimeline>(text, model::ReadPath::Text);
        if (!read) std::abort();
        return std::move(*read);
    }
};

// The first frame of seek `id`: the urgent one or, when the 8 ms batch ended before it and the
// session's tick asked for more, the first on the main channel.
bool first_rendered_frame_of_seek(VideoRendererThread& renderer,
                                  const shared_pool::ConsumerPool& consumer, vp::SeekId id,
                                  double point) {
    using Request = VideoRendererThread::Request;
    for (;;) {
        auto urgent = renderer.urgent.take();
        if (!urgent) return false;
        if (*urgent && (*urgent)->seek_id == id) return open_in(consumer, (*urgent)->frame);
        auto drained = renderer.frames.drain();
        if (!drained) return false;
        for (auto& m : *drained)
            if (!m.is_end() && m.seek_id == id) return open_in(consumer, m.frame);
        if (!*urgent) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            (void)renderer.requests.try_send(Request{Request::Render{point}});
        }
    }
}

void seek_playback(benchmark::State& state) {
    clip();
    auto pool = producer();
    auto consumer = shared_pool::create_consumer_pool(execution_scope::ExecutionScope::Dev);
    VideoRendererThread renderer(pool);
    vp::SeekId id = 0;
    using Request = VideoRendererThread::Request;
    for (auto _ : state) {
        for (double point : kSeekPoints) {
            renderer.send(Request{Request::Seek{point, ++id}});
            if (!first_rendered_frame_of_seek(renderer, consumer, id, point)) {
                state.SkipWithError("no frame for the seek");
                return;
            }
        }
    }
}
BENCHMARK(seek_playback)->Name("seek/playback")->Unit(benchmark::kMillisecond)->MinTime(1.0);

void seek_baseline_ffmpeg(benchmark::State& state) {
    clip();
    Ffmpeg f;
    for (auto _ : state) {
        for (double point : kSeekPoints) {
            const auto target = static_cast<std::int64_t>(point * AV_TIME_BASE);
            avformat_seek_file(f.input, -1, INT64_MIN, target, target, AVSEEK_FLAG_BACKWARD);
            avcodec_flush_buffers(f.codec);
            for (;;) {
                const double t = f.next();
                if (t < 0.0 || t >= point - 1e-3) break;
            }
            f.convert();
        }
    }
}
BENCHMARK(seek_baseline_ffmpeg)
    ->Name("seek/baseline_ffmpeg")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
