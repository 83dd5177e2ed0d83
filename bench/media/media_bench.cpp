// Media files on the hot paths of a recording. encode/encoder: 300 1920x1080 BGRA frames of a
// live recording through the encoder (scaling to YUV420P, libx264, fragmented MP4), beside
// encode/baseline_ffmpeg, the same conversion and x264 settings written by hand on
// libswscale, libavcodec and libavformat. recover/recover: a 30 s recording whose process was
// killed (no trailer) saved by recover_recording, beside recover/baseline_remux, a plain
// read-and-write remux of the same file.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <filesystem>

#include "velmora/encode/encoder.hpp"
#include "velmora/encode/ffmpeg.hpp"
#include "velmora/recovery/recovery.hpp"
#include "velmora/sample/testing.hpp"

namespace {

using namespace velmora;
namespace st = sample::test;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr int kFrames = 300;
constexpr int kDistinctFrames = 8;

// A few different frames, cycled, so that the encoder has motion to code.
const std::vector<sample::VideoSamplePtr>& source_frames() {
    static const auto frames = [] {
        std::vector<sample::VideoSamplePtr> out;
        for (int i = 0; i < kDistinctFrames; ++i) {
            std::vector<std::byte> bytes(std::size_t(kWidth) * kHeight * 4);
            for (std::uint32_t y = 0; y < kHeight; ++y) {
                for (std::uint32_t x = 0; x < kWidth; ++x) {
                    auto* p = &bytes[(std::size_t(y) * kWidth + x) * 4];
                    p[0] = std::byte((x + i * 8) & 0xff);
                    p[1] = std::byte((y + i * 4) & 0xff);
                    p[2] = std::byte(((x ^ y) + i) & 0xff);
                    p[3] = std::byte(255);
                }
            }
            out.push_back(std::make_shared<st::MemoryVideoSample>(
                kWidth, kHeight, sample::Time{0, 30}, sample::VideoSampleFormat::BGRA,
                std::vector<st::MemoryVideoSample::Plane>{{std::move(bytes), kWidth * 4}}));
        }
        return out;
    }();
    return frames;
}

void encode_encoder(benchmark::State& state) {
    const auto& frames = source_frames();
    st::TempDir dir;
    for (auto _ : state) {
        auto enc = encode::create_encoder(
            {.output_path = dir / "r.mp4", .video_enabled = true, .fragmented = true});
        if (!enc) state.SkipWithError(enc.error().message().c_str());
        for (int i = 0; i < kFrames; ++i) {
            auto frame = sample::retime_video_sample(frames[i % kDistinctFrames], {i, 30});
            if (!(*enc)->send_video_sample(std::move(frame))) state.SkipWithError("send failed");
        }
        if (!(*enc)->finish()) state.SkipWithError("finish failed");
    }
}
BENCHMARK(encode_encoder)->Name("encode/encoder")->Unit(benchmark::kMillisecond)->Iterations(2);

void encode_baseline_ffmpeg(benchmark::State& state) {
    const auto& frames = source_frames();
    st::TempDir dir;
    const std::string path = (dir / "r.mp4").string();
    for (auto _ : state) {
        AVFormatContext* out = nullptr;
        avformat_alloc_output_context2(&out, nullptr, nullptr, path.c_str());
        avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE);
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->width = kWidth;
        ctx->height = kHeight;
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->bit_rate = 30'000'000;
        ctx->time_base = {1, 120};
        if (out->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        avcodec_open2(ctx, codec, nullptr);
        AVStream* stream = avformat_new_stream(out, nullptr);
        avcodec_parameters_from_context(stream->codecpar, ctx);
        stream->time_base = {1, 120};
        AVDictionary* dict = nullptr;
        av_dict_set(&dict, "movflags", "frag_keyframe+empty_moov", 0);
        avformat_write_header(out, &dict);
        av_dict_free(&dict);
        SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight,
                                         AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
        AVPacket* packet = av_packet_alloc();
        const auto drain = [&] {
            while (avcodec_receive_packet(ctx, packet) >= 0) {
                packet->stream_index = 0;
                av_packet_rescale_ts(packet, {1, 120}, out->streams[0]->time_base);
                av_interleaved_write_frame(out, packet);
            }
        };
        for (int i = 0; i < kFrames; ++i) {
            auto src = encode::video_sample_to_frame(*frames[i % kDistinctFrames]);
            AVFrame* yuv = av_frame_alloc();
            yuv->format = AV_PIX_FMT_YUV420P;
            yuv->width = kWidth;
            yuv->height = kHeight;
            av_frame_get_buffer(yuv, 32);
            sws_scale(sws, src->data, src->linesize, 0, kHeight, yuv->data, yuv->linesize);
            yuv->pts = av_rescale_q(i, {1, 30}, {1, 120});
            avcodec_send_frame(ctx, yuv);
            av_frame_free(&yuv);
            drain();
        }
        avcodec_send_frame(ctx, nullptr);
        drain();
        av_write_trailer(out);
        av_packet_free(&packet);
        sws_freeContext(sws);
        avcodec_free_context(&ctx);
        avio_closep(&out->pb);
        avformat_free_context(out);
    }
}
BENCHMARK(encode_baseline_ffmpeg)
    ->Name("encode/baseline_ffmpeg")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// A 30 s live recording (1080p, 30 frames per second) whose encoder was never finished.
const std::filesystem::path& killed_recording() {
    static st::TempDir dir;
    static const auto path = [] {
        auto p = dir / "killed.mp4";
        auto enc =
            encode::create_encoder({.output_path = p, .video_enabled = true, .fragmented = true});
        const auto& frames = source_frames();
        for (int i = 0; i < 900 && enc; ++i) {
            (void)(*enc)->send_video_sample(
                sample::retime_video_sample(frames[i % kDistinctFrames], {i, 30}));
        }
        return p;  // dropped without finish: no trailer
    }();
    return path;
}

void recover_recover(benchmark::State& state) {
    const auto& input = killed_recording();
    st::TempDir dir;
    for (auto _ : state) {
        auto d =
            recovery::recover_recording({.input_path = input, .output_path = dir / "saved.mp4"});
        if (!d) state.SkipWithError(d.error().message().c_str());
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(recover_recover)->Name("recover/recover")->Unit(benchmark::kMillisecond)->MinTime(1.0);

void recover_baseline_remux(benchmark::State& state) {
    const auto& input = killed_recording();
    st::TempDir dir;
    const std::string out_path = (dir / "saved.mp4").string();
    for (auto _ : state) {
        AVFormatContext* in = nullptr;
        avformat_open_input(&in, input.c_str(), nullptr, nullptr);
        avformat_find_stream_info(in, nullptr);
        AVFormatContext* out = nullptr;
        avformat_alloc_output_context2(&out, nullptr, nullptr, out_path.c_str());
        avio_open(&out->pb, out_path.c_str(), AVIO_FLAG_WRITE);
        AVStream* s = avformat_new_stream(out, nullptr);
        avcodec_parameters_copy(s->codecpar, in->streams[0]->codecpar);
        s->codecpar->codec_tag = 0;
        s->time_base = in->streams[0]->time_base;
        avformat_write_header(out, nullptr);
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(in, packet) >= 0) {
            av_packet_rescale_ts(packet, in->streams[0]->time_base, out->streams[0]->time_base);
            av_interleaved_write_frame(out, packet);
        }
        av_write_trailer(out);
        av_packet_free(&packet);
        avio_closep(&out->pb);
        avformat_free_context(out);
        avformat_close_input(&in);
    }
}
BENCHMARK(recover_baseline_remux)
    ->Name("recover/baseline_remux")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
