// The software decoder: the best video stream scaled to RGBA and the best audio stream
// resampled to packed float, delivered in the order of the file's packets.

extern "C" {
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <limits>

#include "internal.hpp"
#include "velmora/log/log.hpp"

namespace velmora::decode {
namespace {

using encode::CodecContextPtr;
using encode::FramePtr;
using encode::PacketPtr;

// One RGBA frame made by the scaler.
class FFmpegVideoSample final : public sample::VideoSample {
public:
    FFmpegVideoSample(std::int64_t value, std::int32_t timescale, FramePtr frame)
        : time_{value, timescale}, frame_(std::move(frame)) {}
    std::uint32_t width() const override { return static_cast<std::uint32_t>(frame_->width); }
    std::uint32_t height() const override { return static_cast<std::uint32_t>(frame_->height); }
    sample::Time time() const override { return time_; }
    std::unique_ptr<sample::VideoSampleData> data() const override {
        return std::make_unique<Data>(*this);
    }

private:
    struct View final : sample::VideoSampleView {
        explicit View(const FFmpegVideoSample& s) : s(s) {}
        sample::VideoSampleFormat format() const override {
            return sample::VideoSampleFormat::RGBA;
        }
        std::vector<sample::VideoSamplePlane> planes() const override {
            const AVFrame* f = s.frame_.get();
            const auto size = static_cast<std::size_t>(f->linesize[0]) * f->height;
            return {{{reinterpret_cast<const std::byte*>(f->data[0]), size},
                     static_cast<std::uint32_t>(f->linesize[0])}};
        }
        const FFmpegVideoSample& s;
    };
    struct Data final : sample::VideoSampleData {
        explicit Data(const FFmpegVideoSample& s) : s(s) {}
        std::unique_ptr<sample::VideoSampleView> view() const override {
            return std::make_unique<View>(s);
        }
        std::optional<sample::SharedVideoSampleData> shared() const override {
            return std::nullopt;
        }
        const FFmpegVideoSample& s;
    };

    sample::Time time_;
    FramePtr frame_;
};

// One chunk of packed floats made by the resampler.
class FFmpegAudioSample final : public sample::AudioSample {
public:
    FFmpegAudioSample(std::int64_t start, std::int32_t rate, FramePtr frame)
        : time_{start, rate}, frame_(std::move(frame)) {}
    std::uint32_t sample_rate() const override {
        return static_cast<std::uint32_t>(frame_->sample_rate);
    }
    sample::AudioSampleChannelLayout channel_layout() const override {
        const int n = frame_->ch_layout.nb_channels;
        if (n <= 1) return sample::mono_layout();
        if (n == 2) return sample::stereo_layout();
        return sample::custom_layout(static_cast<std::uint32_t>(n));
    }
    sample::Time time() const override { return time_; }
    std::uint64_t samples() const override {
        return static_cast<std::uint64_t>(frame_->nb_samples);
    }
    std::unique_ptr<sample::AudioSampleData> data() const override {
        const auto count =
            static_cast<std::size_t>(frame_->nb_samples) * frame_->ch_layout.nb_channels;
        return std::make_unique<sample::OwnedAudioSampleData>(
            std::span<const float>(reinterpret_cast<const float*>(frame_->data[0]), count));
    }

private:
    sample::Time time_;
    FramePtr frame_;
};

enum class Receive { Frame, BeforeTarget, Drained, NeedsInput, Failed };

struct Received {
    Receive kind;
    std::optional<DecodedSample> sample;
    std::optional<Error> error;
};

Received failed(Error e) {
    return {Receive::Failed, std::nullopt, std::move(e)};
}

// Asks the codec for a frame: the frame, or what to do next.
Received receive_raw(AVCodecContext* codec, AVRational time_base, FramePtr& frame, double min_time,
                     const char* kind, double& frame_time) {
    frame.reset(av_frame_alloc());
    const int rc = avcodec_receive_frame(codec, frame.get());
    if (rc == AVERROR_EOF) return {Receive::Drained, std::nullopt, std::nullopt};
    if (rc == AVERROR(EAGAIN)) return {Receive::NeedsInput, std::nullopt, std::nullopt};
    if (rc < 0) return failed(ffmpeg_error(rc));
    if (frame->pts == AV_NOPTS_VALUE)
        return failed(Error(std::string("No PTS for ") + kind + " frame"));
    if (time_base.num == 0)
        return failed(Error(std::string("No time base for ") + kind + " frame"));
    frame_time = static_cast<double>(frame->pts) * time_base.num / time_base.den;
    if (min_time > frame_time) return {Receive::BeforeTarget, std::nullopt, std::nullopt};
    return {Receive::Frame, std::nullopt, std::nullopt};
}

class FFmpegVideoStream {
public:
    int stream_index = -1;
    CodecContextPtr codec;
    // The stream's time base (0/1 when it has none); decoders may change the context's own.
    AVRational time_base{0, 1};
    std::optional<shared_pool::ProducerPool> pool;
    SwsContext* scaler = nullptr;
    int src_w = 0, src_h = 0;
    AVPixelFormat src_format = AV_PIX_FMT_NONE;
    Size target;

    ~FFmpegVideoStream() { sws_freeContext(scaler); }

    Result<sample::VideoSamplePtr> scale_into_pool(const AVFrame* frame, sample::Time time) {
        // Rows a multiple of 64 bytes apart, as the scaler's vector code likes them.
        const std::uint32_t stride = (target.width * 4 + 63) / 64 * 64;
        const std::uint64_t size = static_cast<std::uint64_t>(stride) * target.height;
        auto buffer = TRY(shared_pool::allocate_shared_buffer(*pool, size));
        auto bytes = shared_pool::get_shared_buffer_bytes_mut(buffer);
        std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(bytes.data()), nullptr, nullptr,
                                   nullptr};
        int strides[4] = {static_cast<int>(stride), 0, 0, 0};
        const int rc =
            sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
        if (rc < 0) return ffmpeg_error(rc);
        std::vector<sample::VideoSamplePacketSharedDataPlane> records{
            {0, static_cast<std::uint32_t>(size), stride}};
        return sample::make_shared_video_sample(std::move(records), std::move(buffer), time,
                                                target.width, target.height,
                                                sample::VideoSampleFormat::RGBA);
    }

    Received receive(double min_time) {
        FramePtr frame;
        double t = 0;
        auto r = receive_raw(codec.get(), time_base, frame, min_time, "video", t);
        if (r.kind != Receive::Frame) return r;
        if (frame->format != src_format || frame->width != src_w || frame->height != src_h) {
            return failed(ffmpeg_error(AVERROR_INPUT_CHANGED));
        }
        // A time base n/d counts pts × n ticks of 1/d.
        const AVRational tb = time_base;
        sample::VideoSamplePtr out;
        if (pool) {
            // Scaled straight into a buffer of the pool: no frame of our own to fill and copy.
            auto shared = scale_into_pool(frame.get(), sample::Time{frame->pts * tb.num, tb.den});
            if (!shared) return failed(std::move(shared).error());
            out = std::move(shared).value();
        } else {
            FramePtr scaled(av_frame_alloc());
            scaled->format = AV_PIX_FMT_RGBA;
            scaled->width = static_cast<int>(target.width);
            scaled->height = static_cast<int>(target.height);
            int rc = av_frame_get_buffer(scaled.get(), 32);
            if (rc >= 0)
                rc = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, scaled->data,
                               scaled->linesize);
            if (rc < 0) return failed(ffmpeg_error(rc));
            out =
                std::make_shared<FFmpegVideoSample>(frame->pts * tb.num, tb.den, std::move(scaled));
        }
        return {Receive::Frame, DecodedSample{std::move(out)}, std::nullopt};
    }
};

class FFmpegAudioStream {
public:
    SwrContext* resampler = nullptr;
    int stream_index = -1;
    CodecContextPtr codec;
    AVRational time_base{0, 1};
    AVChannelLayout out_layout{};
    int out_rate = 0;
    std::int64_t next_time = 0;
    std::int64_t resampler_delay = 0;
    bool snap = true;

    ~FFmpegAudioStream() {
        swr_free(&resampler);
        av_channel_layout_uninit(&out_layout);
    }

    Received receive(double min_time) {
        FramePtr frame;
        double t = 0;
        auto r = receive_raw(codec.get(), time_base, frame, min_time, "audio", t);
        if (r.kind != Receive::Frame) return r;
        const double ratio = static_cast<double>(out_rate) / codec->sample_rate;
        FramePtr out(av_frame_alloc());
        out->format = AV_SAMPLE_FMT_FLT;
        out->nb_samples =
            ratio < 1.0 ? frame->nb_samples : static_cast<int>(ratio * frame->nb_samples + 10);
        av_channel_layout_copy(&out->ch_layout, &out_layout);
        out->sample_rate = out_rate;
        int rc = av_frame_get_buffer(out.get(), 0);
        // By the data pointers: a decoder may label its frames' layout differently from the
        // context the resampler was set up with (an unordered mono, say).
        if (rc >= 0) {
            rc = swr_convert(resampler, out->extended_data, out->nb_samples,
                             const_cast<const std::uint8_t**>(frame->extended_data),
                             frame->nb_samples);
        }
        if (rc < 0) return failed(Error("Failed to resample audio frame", ffmpeg_error(rc)));
        out->nb_samples = rc;
        std::optional<std::int64_t> new_delay;
        if (swr_get_delay(resampler, 1'000'000) != 0)
            new_delay = swr_get_delay(resampler, out_rate);
        // The pts counts ticks of the stream's own time base (1/1000 in Matroska).
        std::int64_t start =
            av_rescale_q_rnd(frame->pts, time_base, AVRational{1, out_rate}, AV_ROUND_NEAR_INF) -
            resampler_delay;
        if (new_delay) resampler_delay = *new_delay;
        if (snap && std::llabs(start - next_time) < 2) start = next_time;
        next_time = start + out->nb_samples;
        sample::AudioSamplePtr s =
            std::make_shared<FFmpegAudioSample>(start, out_rate, std::move(out));
        return {Receive::Frame, DecodedSample{std::move(s)}, std::nullopt};
    }
};

Result<std::unique_ptr<FFmpegVideoStream>> open_video_stream(
    AVFormatContext* input, const VideoOutputOptions& options,
    std::optional<shared_pool::ProducerPool> pool) {
    const AVCodec* found = nullptr;
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &found, 0);
    if (index < 0 || found == nullptr) return std::unique_ptr<FFmpegVideoStream>();
    bool rgba = false;
    for (auto f : options.formats) rgba |= f == sample::VideoSampleFormat::RGBA;
    if (!rgba) return Err("Unsupported video format: the FFmpeg decoder delivers RGBA only");
    auto stream = std::make_unique<FFmpegVideoStream>();
    stream->stream_index = index;
    stream->codec = TRY(open_stream_codec(input, index));
    stream->time_base = input->streams[index]->time_base.num == 0
                            ? AVRational{0, 1}
                            : input->streams[index]->time_base;
    stream->pool = std::move(pool);
    const auto w = static_cast<std::uint32_t>(stream->codec->width);
    const auto h = static_cast<std::uint32_t>(stream->codec->height);
    stream->target =
        options.max_dimension ? reduced_size(w, h, *options.max_dimension) : Size{w, h};
    stream->src_w = stream->codec->width;
    stream->src_h = stream->codec->height;
    stream->src_format = stream->codec->pix_fmt;
    stream->scaler = sws_getContext(stream->src_w, stream->src_h, stream->src_format,
                                    static_cast<int>(stream->target.width),
                                    static_cast<int>(stream->target.height), AV_PIX_FMT_RGBA,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (stream->scaler == nullptr) return ffmpeg_error(AVERROR(EINVAL));
    return stream;
}

Result<std::unique_ptr<FFmpegAudioStream>> open_audio_stream(AVFormatContext* input,
                                                             const AudioOutputOptions& options) {
    const AVCodec* found = nullptr;
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, &found, 0);
    if (index < 0 || found == nullptr) return std::unique_ptr<FFmpegAudioStream>();
    const auto channels = sample::channel_count(options.channel_layout);
    if (channels == 0) return Err("Custom layout of 0 channels");
    auto stream = std::make_unique<FFmpegAudioStream>();
    stream->stream_index = index;
    stream->codec = TRY(open_stream_codec(input, index));
    stream->time_base = input->streams[index]->time_base.num == 0
                            ? AVRational{0, 1}
                            : input->streams[index]->time_base;
    av_channel_layout_default(&stream->out_layout, static_cast<int>(channels));
    stream->out_rate = static_cast<int>(options.sample_rate);
    // An unordered layout (as some containers give) mixes like the default one of its count.
    AVChannelLayout in_layout{};
    if (stream->codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&in_layout, stream->codec->ch_layout.nb_channels);
    } else {
        av_channel_layout_copy(&in_layout, &stream->codec->ch_layout);
    }
    const int made = swr_alloc_set_opts2(&stream->resampler, &stream->out_layout, AV_SAMPLE_FMT_FLT,
                                         stream->out_rate, &in_layout, stream->codec->sample_fmt,
                                         stream->codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    TRY(ffmpeg_check(made));
    TRY(ffmpeg_check(swr_init(stream->resampler)));
    stream->snap = !options.raw_timestamps;
    return stream;
}

class FFmpegDecoder final : public Decoder {
public:
    encode::InputPtr input;
    std::filesystem::path path;
    std::unique_ptr<FFmpegAudioStream> audio;
    std::unique_ptr<FFmpegVideoStream> video;
    double duration_seconds = 0;
    double min_time = 0;
    // A packet the codec refused with EAGAIN: sent again once its pending frame is out.
    PacketPtr pending;
    bool pending_is_video = false;
    PacketPtr packet{av_packet_alloc()};

    Status seek(double seconds) override {
        if (seconds < 0) {
            log::warn(kDecodeTarget, "Seek time must not be negative, received {}; seeking to 0",
                      seconds);
            seconds = 0;
        }
        const std::int64_t ts = seek_microseconds(seconds);
        TRY(ffmpeg_check(avformat_seek_file(input.get(), -1, ts - 100, ts, ts, 0)));
        min_time = seconds;
        if (video) avcodec_flush_buffers(video->codec.get());
        if (audio) avcodec_flush_buffers(audio->codec.get());
        pending.reset();
        return {};
    }

    Result<std::optional<DecodedSample>> read() override {
        for (;;) {
            bool video_first = true;
            if (pending) {
                const int rc = send(pending_is_video, pending.get());
                video_first = pending_is_video;
                if (rc != AVERROR(EAGAIN)) {
                    pending.reset();
                    if (rc < 0) return send_error(video_first, rc);
                }
            } else {
                const int rc = av_read_frame(input.get(), packet.get());
                if (rc == AVERROR_EOF) {
                    TRY(send_end());
                } else if (rc < 0) {
                    return ffmpeg_error(rc);
                } else {
                    const int index = packet->stream_index;
                    const bool is_video = video && index == video->stream_index;
                    const bool is_audio = audio && index == audio->stream_index;
                    if (!is_video && !is_audio) {
                        av_packet_unref(packet.get());
                        continue;
                    }
                    const int sent = send(is_video, packet.get());
                    video_first = is_video;
                    if (sent == AVERROR(EAGAIN)) {
                        pending.reset(av_packet_alloc());
                        av_packet_move_ref(pending.get(), packet.get());
                        pending_is_video = is_video;
                    } else {
                        av_packet_unref(packet.get());
                        if (sent < 0) return send_error(is_video, sent);
                    }
                }
            }
            auto step = video_first ? receive_video_first() : receive_audio_first();
            if (step.kind == Receive::NeedsInput || step.kind == Receive::BeforeTarget) continue;
            if (step.kind == Receive::Failed) return *step.error;
            if (step.kind == Receive::Drained) return std::optional<DecodedSample>();
            return std::move(step.sample);
        }
    }

    Result<double> duration() const override { return duration_seconds; }

    void log_diagnostics() const override {
        log::info(kDecodeTarget, "Decoder diagnostics:");
        log::info(kDecodeTarget, " - Input file: {}", path.string());
        log::info(kDecodeTarget, " - Duration: {} seconds", plain_seconds(duration_seconds));
        if (video) {
            log::info(kDecodeTarget, " - Video diagnostics:");
            log::info(kDecodeTarget, "  - Stream index: {}", video->stream_index);
        }
        if (audio) {
            log::info(kDecodeTarget, " - Audio diagnostics:");
            log::info(kDecodeTarget, "  - Stream index: {}", audio->stream_index);
        }
    }

    std::string_view kind_name() const override { return "FFmpeg"; }

private:
    int send(bool to_video, const AVPacket* p) {
        return avcodec_send_packet(to_video ? video->codec.get() : audio->codec.get(), p);
    }

    static Error send_error(bool video, int rc) {
        return Error(video ? "Failed to send packet to video decoder."
                           : "Failed to send packet to audio decoder.",
                     ffmpeg_error(rc));
    }

    Status send_end() {
        if (video) {
            const int rc = avcodec_send_packet(video->codec.get(), nullptr);
            if (rc < 0 && rc != AVERROR_EOF)
                return Error("Failed to send EOF to video decoder.", ffmpeg_error(rc));
        }
        if (audio) {
            const int rc = avcodec_send_packet(audio->codec.get(), nullptr);
            if (rc < 0 && rc != AVERROR_EOF)
                return Error("Failed to send EOF to audio decoder.", ffmpeg_error(rc));
        }
        return {};
    }

    Received receive_video_first() {
        if (video) {
            auto r = video->receive(min_time);
            if (r.kind != Receive::Drained) return r;
        }
        if (!audio) return {Receive::Drained, std::nullopt, std::nullopt};
        return audio->receive(min_time);
    }

    Received receive_audio_first() {
        auto r = audio->receive(min_time);
        if (r.kind != Receive::Drained) return r;
        if (!video) return r;
        return video->receive(min_time);
    }
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_ffmpeg_decoder(DecoderOptions options) {
    std::error_code ec;
    if (!std::filesystem::exists(options.path, ec) || ec) return Err("Input file does not exist");
    TRY(check_video_options(options.video));
    log::info(kDecodeTarget, "Using FFmpegDecoder for asset: {}", options.path.string());
    auto decoder = std::make_unique<FFmpegDecoder>();
    decoder->input = TRY(encode::open_input(options.path));
    decoder->path = options.path;
    if (options.streams != DecoderStreams::Audio) {
        decoder->video = TRY(open_video_stream(decoder->input.get(), options.video,
                                               std::move(options.producer_pool)));
    }
    if (options.streams != DecoderStreams::Video) {
        decoder->audio = TRY(open_audio_stream(decoder->input.get(), options.audio));
    }
    if (decoder->input->duration != AV_NOPTS_VALUE)
        decoder->duration_seconds = decoder->input->duration / 1'000'000.0;
    return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace velmora::decode
