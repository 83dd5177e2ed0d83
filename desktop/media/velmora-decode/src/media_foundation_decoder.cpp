// The hardware-path decoder's contract on this platform: video only, NV12 when the caller
// accepts it and BGRA otherwise, times in 100-nanosecond units, frames copied into the
// producer pool when one is given, and a seek that lands on the key frame at or before the
// target without dropping the frames that follow it. FFmpeg decodes; libswscale converts.

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <limits>

#include "internal.hpp"
#include "velmora/log/log.hpp"

namespace velmora::decode {
namespace {

constexpr std::int32_t kHundredNanoseconds = 10'000'000;

// A decoded frame read back into memory: an owned byte list or a pool buffer.
class MediaFoundationVideoSample final : public sample::VideoSample {
public:
    MediaFoundationVideoSample(
        std::variant<std::vector<std::byte>, shared_pool::SharedBuffer> pixels, sample::Time time,
        std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_row,
        sample::VideoSampleFormat format)
        : pixels_(std::move(pixels)),
          time_(time),
          width_(width),
          height_(height),
          bytes_per_row_(bytes_per_row),
          format_(format) {}

    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    sample::Time time() const override { return time_; }
    std::unique_ptr<sample::VideoSampleData> data() const override {
        return std::make_unique<Data>(*this);
    }

private:
    std::span<const std::byte> bytes() const {
        if (const auto* owned = std::get_if<std::vector<std::byte>>(&pixels_)) return *owned;
        return shared_pool::get_shared_buffer_bytes(std::get<shared_pool::SharedBuffer>(pixels_));
    }

    // NV12: the luma plane (bytes_per_row × height), then the chroma plane (the rest).
    std::vector<sample::VideoSamplePacketSharedDataPlane> plane_table() const {
        const auto total = static_cast<std::uint32_t>(bytes().size());
        if (format_ != sample::VideoSampleFormat::NV12) return {{0, total, bytes_per_row_}};
        const std::uint32_t luma = bytes_per_row_ * height_;
        return {{0, luma, bytes_per_row_}, {luma, total - luma, bytes_per_row_}};
    }

    struct View final : sample::VideoSampleView {
        explicit View(const MediaFoundationVideoSample& s) : s(s) {}
        sample::VideoSampleFormat format() const override { return s.format_; }
        std::vector<sample::VideoSamplePlane> planes() const override {
            std::vector<sample::VideoSamplePlane> out;
            for (const auto& p : s.plane_table())
                out.push_back({s.bytes().subspan(p.offset, p.size), p.bytes_per_row});
            return out;
        }
        const MediaFoundationVideoSample& s;
    };
    struct Data final : sample::VideoSampleData {
        explicit Data(const MediaFoundationVideoSample& s) : s(s) {}
        std::unique_ptr<sample::VideoSampleView> view() const override {
            return std::make_unique<View>(s);
        }
        std::optional<sample::SharedVideoSampleData> shared() const override {
            const auto* buffer = std::get_if<shared_pool::SharedBuffer>(&s.pixels_);
            if (buffer == nullptr) return std::nullopt;
            return sample::SharedVideoSampleData{s.format_, buffer->buffer_ref(), s.plane_table()};
        }
        const MediaFoundationVideoSample& s;
    };

    std::variant<std::vector<std::byte>, shared_pool::SharedBuffer> pixels_;
    sample::Time time_;
    std::uint32_t width_, height_, bytes_per_row_;
    sample::VideoSampleFormat format_;
};

class MediaFoundationDecoder final : public Decoder {
public:
    encode::InputPtr input;
    encode::CodecContextPtr codec;
    int stream_index = -1;
    AVRational stream_time_base{1, 1};
    SwsContext* scaler = nullptr;
    int src_w = 0, src_h = 0;
    AVPixelFormat src_format = AV_PIX_FMT_NONE;
    Size target;
    sample::VideoSampleFormat format = sample::VideoSampleFormat::BGRA;
    std::optional<shared_pool::ProducerPool> pool;
    double duration_seconds = 0;
    bool ended = false;  // the end of the file was sent to the codec
    encode::PacketPtr packet{av_packet_alloc()};
    encode::FramePtr frame{av_frame_alloc()};

    ~MediaFoundationDecoder() override { sws_freeContext(scaler); }

    Status seek(double seconds) override {
        const std::int64_t ts = seek_microseconds(seconds);
        // The key frame at or before the target; frames after it are all delivered.
        const int rc = avformat_seek_file(input.get(), -1, std::numeric_limits<std::int64_t>::min(),
                                          ts, ts, 0);
        if (rc < 0) return Error("Failed to seek", ffmpeg_error(rc));
        avcodec_flush_buffers(codec.get());
        ended = false;
        return {};
    }

    Result<std::optional<DecodedSample>> read() override {
        for (;;) {
            const int rc = avcodec_receive_frame(codec.get(), frame.get());
            if (rc >= 0) {
                auto sample = make_sample();
                av_frame_unref(frame.get());
                if (!sample) return Error("Failed to read sample", std::move(sample).error());
                return std::optional<DecodedSample>(DecodedSample{std::move(sample).value()});
            }
            if (rc == AVERROR_EOF) return std::optional<DecodedSample>();
            if (rc != AVERROR(EAGAIN)) return Error("Failed to read sample", ffmpeg_error(rc));
            if (ended) return std::optional<DecodedSample>();
            const int got = av_read_frame(input.get(), packet.get());
            if (got == AVERROR_EOF) {
                avcodec_send_packet(codec.get(), nullptr);
                ended = true;
                continue;
            }
            if (got < 0) return Error("Failed to read sample", ffmpeg_error(got));
            if (packet->stream_index == stream_index) {
                const int sent = avcodec_send_packet(codec.get(), packet.get());
                av_packet_unref(packet.get());
                // A packet the codec refuses is skipped: the decoder stays usable.
                if (sent < 0 && sent != AVERROR(EAGAIN))
                    return Error("Failed to read sample", ffmpeg_error(sent));
            } else {
                av_packet_unref(packet.get());
            }
        }
    }

    Result<double> duration() const override { return duration_seconds; }

    void log_diagnostics() const override {
        log::info(kDecodeTarget, "MediaFoundation Decoder Diagnostics:");
        log::info(kDecodeTarget, "Duration: {} seconds", plain_seconds(duration_seconds));
    }

    std::string_view kind_name() const override { return "MediaFoundation"; }

private:
    Result<sample::VideoSamplePtr> make_sample() {
        if (frame->format != src_format || frame->width != src_w || frame->height != src_h) {
            return ffmpeg_error(AVERROR_INPUT_CHANGED);
        }
        const bool nv12 = format == sample::VideoSampleFormat::NV12;
        // Rows of whole pixels (an NV12 row holds an even number of bytes for its chroma pairs).
        const std::uint32_t pitch = nv12 ? (target.width + 1) / 2 * 2 : target.width * 4;
        const std::uint32_t rows = nv12 ? target.height + (target.height + 1) / 2 : target.height;
        const std::size_t bytes = std::size_t(pitch) * rows;
        std::variant<std::vector<std::byte>, shared_pool::SharedBuffer> pixels;
        std::span<std::byte> out;
        if (pool) {
            auto buffer = TRY(shared_pool::allocate_shared_buffer(*pool, bytes));
            pixels = std::move(buffer);
            out = shared_pool::get_shared_buffer_bytes_mut(
                std::get<shared_pool::SharedBuffer>(pixels));
        } else {
            pixels = std::vector<std::byte>(bytes);
            out = std::get<std::vector<std::byte>>(pixels);
        }
        std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(out.data()), nullptr, nullptr,
                                nullptr};
        int dst_stride[4] = {static_cast<int>(pitch), 0, 0, 0};
        if (nv12) {
            dst[1] = dst[0] + std::size_t(pitch) * target.height;
            dst_stride[1] = static_cast<int>(pitch);
        }
        const int rc =
            sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
        if (rc < 0) return ffmpeg_error(rc);
        std::int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = 0;
        const std::int64_t value =
            av_rescale_q(pts, stream_time_base, AVRational{1, kHundredNanoseconds});
        return sample::VideoSamplePtr(std::make_shared<MediaFoundationVideoSample>(
            std::move(pixels), sample::Time{value, kHundredNanoseconds}, target.width,
            target.height, pitch, format));
    }
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_media_foundation_decoder(DecoderOptions options) {
    log::info(kDecodeTarget, "Using MediaFoundationDecoder for asset: {}", options.path.string());
    TRY(check_video_options(options.video));
    auto decoder = std::make_unique<MediaFoundationDecoder>();
    decoder->input =
        VELMORA_TRY_CTX(encode::open_input(options.path), "Failed to create source reader");
    const AVCodec* found = nullptr;
    const int index =
        av_find_best_stream(decoder->input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &found, 0);
    if (index < 0 || found == nullptr) {
        return Err("failed to enable video stream when preparing source reader");
    }
    decoder->stream_index = index;
    decoder->stream_time_base = decoder->input->streams[index]->time_base;
    decoder->codec = VELMORA_TRY_CTX(open_stream_codec(decoder->input.get(), index),
                                     "Failed to create source reader");
    const auto w = static_cast<std::uint32_t>(decoder->codec->width);
    const auto h = static_cast<std::uint32_t>(decoder->codec->height);
    decoder->target =
        options.video.max_dimension ? reduced_size(w, h, *options.video.max_dimension) : Size{w, h};
    bool nv12 = false;
    for (auto f : options.video.formats) nv12 |= f == sample::VideoSampleFormat::NV12;
    if (nv12) {
        log::info(kDecodeTarget, "Using NV12 format for video decode");
        decoder->format = sample::VideoSampleFormat::NV12;
    } else {
        log::info(kDecodeTarget, "Using ARGB format for video decode");
        decoder->format = sample::VideoSampleFormat::BGRA;
    }
    decoder->src_w = decoder->codec->width;
    decoder->src_h = decoder->codec->height;
    decoder->src_format = decoder->codec->pix_fmt;
    decoder->scaler = sws_getContext(
        decoder->src_w, decoder->src_h, decoder->src_format,
        static_cast<int>(decoder->target.width), static_cast<int>(decoder->target.height),
        nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (decoder->scaler == nullptr) {
        return Error("Failed to configure format", ffmpeg_error(AVERROR(EINVAL)));
    }
    if (decoder->input->duration != AV_NOPTS_VALUE) {
        decoder->duration_seconds = decoder->input->duration / 1'000'000.0;
    } else {
        log::warn(kDecodeTarget,
                  "Failed to get duration from media source, falling back to software probe: the "
                  "container gives no duration");
        decoder->duration_seconds = VELMORA_TRY_CTX(probe_media_duration(options.path),
                                                    "Failed to get duration from software probe");
    }
    decoder->pool = std::move(options.producer_pool);
    return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace velmora::decode
