#include <charconv>
#include <cmath>
#include <limits>

#include "internal.hpp"
#include "velmora/base/utf8.hpp"

namespace velmora::decode {

VideoOutputOptions default_video_output_options() {
    return {{sample::VideoSampleFormat::NV12, sample::VideoSampleFormat::BGRA,
             sample::VideoSampleFormat::RGBA},
            std::nullopt};
}

DecoderOptions default_decoder_options() {
    DecoderOptions options;
    options.video = default_video_output_options();
    return options;
}

Status check_video_options(const VideoOutputOptions& options) {
    if (options.max_dimension && *options.max_dimension == 0) {
        return Err("max_dimension must be at least 1");
    }
    return {};
}

namespace {

std::uint32_t truncate_to_u32(float v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

}  // namespace

Size reduced_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension) {
    float factor = static_cast<float>(std::max(width, height)) / static_cast<float>(max_dimension);
    if (factor < 1.0f) factor = 1.0f;
    // A very narrow frame keeps at least one pixel on its short side: no scaler takes a side
    // of zero.
    auto side = [factor](std::uint32_t v) {
        return v == 0 ? 0
                      : std::max<std::uint32_t>(1, truncate_to_u32(static_cast<float>(v) / factor));
    };
    return {side(width), side(height)};
}

std::string plain_seconds(double seconds) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::int64_t seek_microseconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    const double us = seconds * 1e6;
    if (us >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (us <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(us);
}

Result<encode::CodecContextPtr> open_stream_codec(AVFormatContext* input, int stream_index) {
    AVStream* stream = input->streams[stream_index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr || !av_codec_is_decoder(codec))
        return ffmpeg_error(AVERROR_DECODER_NOT_FOUND);
    encode::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return ffmpeg_error(AVERROR(ENOMEM));
    TRY(ffmpeg_check(avcodec_parameters_to_context(ctx.get(), stream->codecpar)));
    ctx->time_base = stream->time_base.num == 0 ? AVRational{0, 1} : stream->time_base;
    AVRational rate = av_guess_frame_rate(input, stream, nullptr);
    if (rate.num == 0) rate.den = 1;
    ctx->framerate = rate;
    TRY(ffmpeg_check(avcodec_open2(ctx.get(), codec, nullptr)));
    if (ctx->codec_type != stream->codecpar->codec_type) return ffmpeg_error(AVERROR_INVALIDDATA);
    return ctx;
}

Result<MediaProbe> probe_media_file(const std::filesystem::path& path) {
    auto input = TRY(encode::open_input(path));
    MediaProbe probe;
    if (input->duration != AV_NOPTS_VALUE) probe.duration = input->duration / 1'000'000.0;
    // A stream counts only when FFmpeg has a decoder for it.
    const auto has = [&](AVMediaType type) {
        const AVCodec* codec = nullptr;
        return av_find_best_stream(input.get(), type, -1, -1, &codec, 0) >= 0 && codec != nullptr;
    };
    probe.has_video = has(AVMEDIA_TYPE_VIDEO);
    probe.has_audio = has(AVMEDIA_TYPE_AUDIO);
    return probe;
}

Result<double> probe_media_duration(const std::filesystem::path& path) {
    auto input = TRY(encode::open_input(path));
    return input->duration == AV_NOPTS_VALUE ? 0.0 : input->duration / 1'000'000.0;
}

DecoderPreference chosen_decoder(const DecoderOptions& options) {
    if (options.preference != DecoderPreference::Automatic) return options.preference;
    if (options.streams == DecoderStreams::Audio) return DecoderPreference::FFmpeg;
    // The part of the last path component after its last dot; none when that dot is its
    // first character.
    const std::string name = options.path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return DecoderPreference::FFmpeg;
    const std::string ext = lossy_utf8(name.substr(dot + 1));
    return ext == "mp4" || ext == "mov" ? DecoderPreference::MediaFoundation
                                        : DecoderPreference::FFmpeg;
}

Result<std::unique_ptr<Decoder>> create_decoder(DecoderOptions options) {
    if (chosen_decoder(options) == DecoderPreference::MediaFoundation) {
        return open_media_foundation_decoder(std::move(options));
    }
    return open_ffmpeg_decoder(std::move(options));
}

}  // namespace velmora::decode
