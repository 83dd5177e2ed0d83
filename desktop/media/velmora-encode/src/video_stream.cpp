#include "streams.hpp"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "velmora/log/log.hpp"

namespace velmora::encode {
namespace {

constexpr AVRational kEncoderTimeBase{1, 120};

std::int64_t video_bit_rate(std::uint8_t quality) {
    switch (quality) {
        case 0:
            return 5'000'000;
        case 1:
            return 15'000'000;
        default:
            return 30'000'000;
    }
}

const char* pixel_format_text(AVPixelFormat f) {
    switch (f) {
        case AV_PIX_FMT_BGRA:
            return "BGRA";
        case AV_PIX_FMT_RGBA:
            return "RGBA";
        case AV_PIX_FMT_NV12:
            return "NV12";
        case AV_PIX_FMT_YUV420P:
            return "YUV420P";
        default:
            return av_get_pix_fmt_name(f);
    }
}

}  // namespace

Result<std::unique_ptr<VideoStreamEncoder>> VideoStreamEncoder::create(VideoEncoderParams params,
                                                                       AVFormatContext* output) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return Err("Could not find codec for format H264");
    if (!av_codec_is_encoder(codec)) return ffmpeg_error(AVERROR_ENCODER_NOT_FOUND);

    std::unique_ptr<VideoStreamEncoder> enc(new VideoStreamEncoder());
    enc->output_ = output;
    enc->params_ = params;
    enc->codec_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* ctx = enc->codec_.get();
    if (params.width % 2 != 0 || params.height % 2 != 0) {
        log::warn(kEncoderTarget,
                  "using adjusted width and height for window, this might result in artifacts");
    }
    ctx->width = static_cast<int>(params.width + params.width % 2);
    ctx->height = static_cast<int>(params.height + params.height % 2);
    ctx->pix_fmt = params.pixel_format == sample::VideoSampleFormat::NV12 ? AV_PIX_FMT_NV12
                                                                          : AV_PIX_FMT_YUV420P;
    ctx->bit_rate = video_bit_rate(params.quality);
    ctx->time_base = kEncoderTimeBase;
    if (params.global_header) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (std::string_view(codec->name) == "libx264") {
        // A live recording must keep up with its sources on a small machine; zerolatency also
        // drops lookahead and B-frames, so every frame leaves at once and each key frame closes
        // a fragment. Exports have time and get more quality per bit.
        av_opt_set(ctx->priv_data, "preset", params.low_latency ? "ultrafast" : "veryfast", 0);
        if (params.low_latency) av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    }
    TRY(ffmpeg_check(avcodec_open2(ctx, ctx->codec, nullptr)));

    const AVPixelFormat source = pixel_format_of(params.pixel_format);
    const bool size_differs = static_cast<int>(params.width) != ctx->width ||
                              static_cast<int>(params.height) != ctx->height;
    if (source != ctx->pix_fmt || size_differs) {
        log::warn(kEncoderTarget,
                  "Encoding requires explicit conversion, this will require more resources:");
        if (size_differs) {
            log::warn(
                kEncoderTarget,
                " - width and height are different from the encoder's ({}x{}) vs target ({}x{})",
                params.width, params.height, ctx->width, ctx->height);
        }
        if (source != ctx->pix_fmt) {
            log::warn(kEncoderTarget,
                      " - pixel format is different from the encoder's (source={}, target={})",
                      pixel_format_text(source), pixel_format_text(ctx->pix_fmt));
        }
        enc->scaler_ = sws_getContext(
            static_cast<int>(params.width), static_cast<int>(params.height), source, ctx->width,
            ctx->height, ctx->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
        if (enc->scaler_ == nullptr) return ffmpeg_error(AVERROR_INVALIDDATA);
        enc->scaler_src_w_ = static_cast<int>(params.width);
        enc->scaler_src_h_ = static_cast<int>(params.height);
        enc->scaler_src_format_ = source;
    }

    AVStream* stream = avformat_new_stream(output, nullptr);
    if (stream == nullptr) return ffmpeg_error(AVERROR(ENOMEM));
    TRY(ffmpeg_check(avcodec_parameters_from_context(stream->codecpar, ctx)));
    stream->time_base = kEncoderTimeBase;
    enc->stats_timer_ = std::chrono::steady_clock::now();
    enc->packet_.reset(av_packet_alloc());
    return enc;
}

VideoStreamEncoder::~VideoStreamEncoder() {
    sws_freeContext(scaler_);
}

Status VideoStreamEncoder::encode(const sample::VideoSample& sample) {
    ++total_frames_;
    const auto now = std::chrono::steady_clock::now();
    if (now - stats_timer_ >= std::chrono::seconds(2)) {
        log::info(kEncoderTarget,
                  "Video Encoder Stats: total_frames={}, skipped_frames={}, compensated_frames={}",
                  total_frames_, pts_.skipped_frames(), pts_.compensated_frames());
        stats_timer_ = now;
    }
    const time::Time t = sample.time();
    if (t.timescale != params_.time_base.den) {
        return Err("Sample timescale " + std::to_string(t.timescale) +
                   " differs from the stream's " + std::to_string(params_.time_base.den));
    }
    FramePtr frame = video_sample_to_frame(sample);
    if (scaler_ != nullptr) {
        if (frame->format != scaler_src_format_ || frame->width != scaler_src_w_ ||
            frame->height != scaler_src_h_) {
            return Error("Could not convert pixel format for encoding",
                         ffmpeg_error(AVERROR_INPUT_CHANGED));
        }
        FramePtr scaled(av_frame_alloc());
        scaled->format = codec_->pix_fmt;
        scaled->width = codec_->width;
        scaled->height = codec_->height;
        int rc = av_frame_get_buffer(scaled.get(), 32);
        if (rc >= 0) {
            rc = sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, scaled->data,
                           scaled->linesize);
        }
        if (rc < 0) return Error("Could not convert pixel format for encoding", ffmpeg_error(rc));
        frame = std::move(scaled);
    }
    const std::int64_t diff = t.value - params_.start_time.value;
    const std::int64_t pts = video_encoder_pts(diff, params_.time_base.den);
    const auto outcome = pts_.next(pts);
    if (!outcome.pts) return {};
    if (outcome.compensated) {
        log::warn(kEncoderTarget,
                  "PTS is not monotonic, compensating (received {}, setting {}) (original {} "
                  "timebase Rational({}/{}))",
                  pts, *outcome.pts, diff, params_.time_base.num, params_.time_base.den);
    }
    frame->pts = *outcome.pts;
    frame->time_base = kEncoderTimeBase;
    TRY(ffmpeg_check(avcodec_send_frame(codec_.get(), frame.get())));
    return write_packets();
}

Status VideoStreamEncoder::write_packets() {
    while (avcodec_receive_packet(codec_.get(), packet_.get()) >= 0) {
        packet_->stream_index = params_.stream_index;
        if (!stream_time_base_) {
            av_packet_unref(packet_.get());
            return Err("Could not get time base from stream, did you recalibrate it?");
        }
        av_packet_rescale_ts(packet_.get(), kEncoderTimeBase, *stream_time_base_);
        if (packet_->size == 0) {
            av_packet_unref(packet_.get());
            return ffmpeg_error(AVERROR_INVALIDDATA);
        }
        TRY(ffmpeg_check(av_interleaved_write_frame(output_, packet_.get())));
    }
    return {};
}

Status VideoStreamEncoder::flush() {
    TRY(ffmpeg_check(avcodec_send_frame(codec_.get(), nullptr)));
    return write_packets();
}

}  // namespace velmora::encode
