#include "streams.hpp"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

#include "velmora/log/log.hpp"

namespace velmora::encode {
namespace {

std::int64_t audio_bit_rate(std::uint8_t quality) {
    switch (quality) {
        case 0:
            return 50'000;
        case 1:
            return 100'000;
        default:
            return 180'000;
    }
}

struct InOutFree {
    void operator()(AVFilterInOut* p) const noexcept { avfilter_inout_free(&p); }
};

}  // namespace

Result<std::unique_ptr<AudioStreamEncoder>> AudioStreamEncoder::create(AudioEncoderParams params,
                                                                       AVFormatContext* output) {
    const bool aac = params.codec == AudioCodec::Aac;
    const AVCodec* codec = avcodec_find_encoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_F32LE);
    if (codec == nullptr) {
        return Err("Could not find codec for format " +
                   std::string(audio_codec_name(params.codec)));
    }
    if (!av_codec_is_encoder(codec)) return ffmpeg_error(AVERROR_ENCODER_NOT_FOUND);

    std::unique_ptr<AudioStreamEncoder> enc(new AudioStreamEncoder());
    enc->output_ = output;
    enc->params_ = params;
    enc->codec_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* ctx = enc->codec_.get();
    ctx->sample_rate = static_cast<int>(params.input_sample_rate);
    ctx->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    ctx->ch_layout = default_channel_layout(params.input_stereo ? 2 : 1);
    ctx->time_base = params.time_base;
    if (params.global_header) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ctx->bit_rate = audio_bit_rate(params.quality);
    TRY(ffmpeg_check(avcodec_open2(ctx, ctx->codec, nullptr)));

    AVChannelLayout in_layout = default_channel_layout(params.input_stereo ? 2 : 1);
    AVChannelLayout out_layout = default_channel_layout(params.output_stereo ? 2 : 1);
    TRY(ffmpeg_check(swr_alloc_set_opts2(
        &enc->resampler_, &out_layout, ctx->sample_fmt, static_cast<int>(params.output_sample_rate),
        &in_layout, AV_SAMPLE_FMT_FLT, static_cast<int>(params.input_sample_rate), 0, nullptr)));
    TRY(ffmpeg_check(swr_init(enc->resampler_)));

    enc->graph_ = avfilter_graph_alloc();
    if (enc->graph_ == nullptr) return ffmpeg_error(AVERROR(ENOMEM));
    char layout_text[64] = {};
    av_channel_layout_describe(&out_layout, layout_text, sizeof layout_text);
    enc->source_args_ = "time_base=" + std::to_string(params.time_base.num) + "/" +
                        std::to_string(params.time_base.den) +
                        ":sample_rate=" + std::to_string(params.output_sample_rate) +
                        ":sample_fmt=" + av_get_sample_fmt_name(ctx->sample_fmt) +
                        ":channel_layout=" + layout_text;
    TRY(ffmpeg_check(avfilter_graph_create_filter(&enc->source_, avfilter_get_by_name("abuffer"),
                                                  "in", enc->source_args_.c_str(), nullptr,
                                                  enc->graph_)));
    TRY(ffmpeg_check(avfilter_graph_create_filter(&enc->sink_, avfilter_get_by_name("abuffersink"),
                                                  "out", nullptr, nullptr, enc->graph_)));
    // Failures of these settings are ignored: the graph negotiates formats anyway.
    const AVSampleFormat formats[] = {ctx->sample_fmt, AV_SAMPLE_FMT_NONE};
    av_opt_set_int_list(enc->sink_, "sample_fmts", formats, AV_SAMPLE_FMT_NONE,
                        AV_OPT_SEARCH_CHILDREN);
    char codec_layout[64] = {};
    av_channel_layout_describe(&ctx->ch_layout, codec_layout, sizeof codec_layout);
    av_opt_set(enc->sink_, "ch_layouts", codec_layout, AV_OPT_SEARCH_CHILDREN);
    const int rates[] = {ctx->sample_rate, -1};
    av_opt_set_int_list(enc->sink_, "sample_rates", rates, -1, AV_OPT_SEARCH_CHILDREN);

    std::unique_ptr<AVFilterInOut, InOutFree> outputs(avfilter_inout_alloc());
    std::unique_ptr<AVFilterInOut, InOutFree> inputs(avfilter_inout_alloc());
    outputs->name = av_strdup("in");
    outputs->filter_ctx = enc->source_;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = enc->sink_;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    AVFilterInOut* in_raw = inputs.release();
    AVFilterInOut* out_raw = outputs.release();
    const int parsed = avfilter_graph_parse_ptr(enc->graph_, "anull", &in_raw, &out_raw, nullptr);
    avfilter_inout_free(&in_raw);
    avfilter_inout_free(&out_raw);
    TRY(ffmpeg_check(parsed));
    TRY(ffmpeg_check(avfilter_graph_config(enc->graph_, nullptr)));
    if (!(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
        av_buffersink_set_frame_size(enc->sink_, static_cast<unsigned>(ctx->frame_size));
    }

    AVStream* stream = avformat_new_stream(output, nullptr);
    if (stream == nullptr) return ffmpeg_error(AVERROR(ENOMEM));
    TRY(ffmpeg_check(avcodec_parameters_from_context(stream->codecpar, ctx)));
    stream->time_base = AVRational{1, static_cast<int>(params.output_sample_rate)};
    // The start time may come from a video sample of another timescale: count it in this
    // stream's ticks before times are measured from it.
    enc->start_ticks_ = av_rescale_q(params.start_time.value,
                                     AVRational{1, params.start_time.timescale}, params.time_base);
    enc->packet_.reset(av_packet_alloc());
    enc->filtered_.reset(av_frame_alloc());
    return enc;
}

AudioStreamEncoder::~AudioStreamEncoder() {
    avfilter_graph_free(&graph_);
    swr_free(&resampler_);
}

Status AudioStreamEncoder::read_stream_time_base() {
    const auto index = static_cast<unsigned>(params_.stream_index);
    if (index >= output_->nb_streams) {
        return Err("Could not get stream with index " + std::to_string(index));
    }
    const AVRational tb = output_->streams[index]->time_base;
    if (tb.num == 0)
        return Err("Could not get time base from stream with index " + std::to_string(index));
    stream_time_base_ = tb;
    return {};
}

Status AudioStreamEncoder::encode(const sample::AudioSample& sample) {
    const time::Time t = sample.time();
    if (t.timescale != params_.time_base.den) {
        return Err("Sample timescale " + std::to_string(t.timescale) +
                   " differs from the stream's " + std::to_string(params_.time_base.den));
    }
    auto input = TRY(audio_sample_to_frame(sample));
    FramePtr out(av_frame_alloc());
    const double ratio =
        static_cast<double>(params_.output_sample_rate) / params_.input_sample_rate;
    out->nb_samples =
        ratio < 1.0 ? input->nb_samples : static_cast<int>(ratio * input->nb_samples) + 10;
    out->format = codec_->sample_fmt;
    out->ch_layout = default_channel_layout(params_.output_stereo ? 2 : 1);
    out->sample_rate = static_cast<int>(params_.output_sample_rate);
    int rc = av_frame_get_buffer(out.get(), 0);
    if (rc >= 0) rc = swr_convert_frame(resampler_, out.get(), input.get());
    if (rc < 0) return Error("unable to resample audio", ffmpeg_error(rc));

    const auto outcome = pts_.next(t.value - start_ticks_);
    if (outcome.fixed) {
        log::warn(kEncoderTarget, "PTS is not monotonic, fixing it {} -> {}",
                  t.value - start_ticks_, outcome.pts);
    }
    out->pts = outcome.pts;
    out->time_base = params_.time_base;
    rc = av_buffersrc_add_frame(source_, out.get());
    if (rc < 0) return Error("unable to send audio frame to filter", ffmpeg_error(rc));
    auto drained = drain_filter();
    if (!drained) return Error("unable to process filter frames", std::move(drained).error());
    return {};
}

Status AudioStreamEncoder::drain_filter() {
    while (av_buffersink_get_frame(sink_, filtered_.get()) >= 0) {
        filtered_->time_base = params_.time_base;
        const int rc = avcodec_send_frame(codec_.get(), filtered_.get());
        av_frame_unref(filtered_.get());
        TRY(ffmpeg_check(rc));
        TRY(write_packets());
    }
    return {};
}

Status AudioStreamEncoder::write_packets() {
    while (avcodec_receive_packet(codec_.get(), packet_.get()) >= 0) {
        packet_->stream_index = params_.stream_index;
        av_packet_rescale_ts(packet_.get(), params_.time_base, stream_time_base_);
        if (packet_->size == 0) {
            av_packet_unref(packet_.get());
            return ffmpeg_error(AVERROR_INVALIDDATA);
        }
        TRY(ffmpeg_check(av_interleaved_write_frame(output_, packet_.get())));
    }
    return {};
}

Status AudioStreamEncoder::flush() {
    TRY(ffmpeg_check(av_buffersrc_add_frame(source_, nullptr)));
    TRY(drain_filter());
    TRY(ffmpeg_check(avcodec_send_frame(codec_.get(), nullptr)));
    return write_packets();
}

}  // namespace velmora::encode
