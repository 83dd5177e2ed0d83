#include "velmora/thumbnail/thumbnail.hpp"

extern "C" {
#include <libswscale/swscale.h>
}

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "velmora/decode/decoder.hpp"
#include "velmora/encode/ffmpeg.hpp"

namespace velmora::thumbnail {
namespace {

using encode::ffmpeg_check;
using encode::ffmpeg_error;

std::uint32_t round_to_u32(float v) {
    const float r = std::round(v);  // halves away from zero
    if (!(r > 0)) return 0;
    if (r >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

// Above this many pixels a side a picture is refused before it is decoded: a small file can
// claim a size whose pixels alone would take gigabytes.
constexpr int kMaxPictureSide = 16384;
// The decoders refuse a picture of more pixels than this as soon as they read its header, so
// that a claimed size is never allocated; a hundred megapixels is more than any camera gives.
constexpr const char* kMaxPicturePixels = "100000000";

// The picture file opened with the pixel limit on every probe and decode.
Result<encode::InputPtr> open_picture(const std::filesystem::path& path) {
    auto text = TRY(encode::ffmpeg_path(path));
    AVFormatContext* raw = nullptr;
    TRY(ffmpeg_check(avformat_open_input(&raw, text.c_str(), nullptr, nullptr)));
    encode::InputPtr input(raw);
    std::vector<AVDictionary*> options(input->nb_streams, nullptr);
    for (auto*& o : options) av_dict_set(&o, "max_pixels", kMaxPicturePixels, 0);
    const int rc = avformat_find_stream_info(input.get(), options.data());
    for (auto*& o : options) av_dict_free(&o);
    TRY(ffmpeg_check(rc));
    return input;
}

// A picture file decoded by FFmpeg (its image demuxers and decoders) and converted to RGB
// (3 channels) or RGBA (4 channels, straight alpha).
Result<RgbImage> decode_picture_as(const std::filesystem::path& path, int channels) {
    auto input = TRY(open_picture(path));
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || codec == nullptr) return Err("Unsupported image format");
    const AVCodecParameters* par = input->streams[index]->codecpar;
    if (par->width > kMaxPictureSide || par->height > kMaxPictureSide) {
        return Err("Picture is too large: " + std::to_string(par->width) + "x" +
                   std::to_string(par->height));
    }
    encode::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    TRY(ffmpeg_check(avcodec_parameters_to_context(ctx.get(), input->streams[index]->codecpar)));
    AVDictionary* open_options = nullptr;
    av_dict_set(&open_options, "max_pixels", kMaxPicturePixels, 0);
    const int opened = avcodec_open2(ctx.get(), codec, &open_options);
    av_dict_free(&open_options);
    TRY(ffmpeg_check(opened));
    encode::PacketPtr packet(av_packet_alloc());
    encode::FramePtr frame(av_frame_alloc());
    bool got = false;
    while (!got) {
        const int rc = av_read_frame(input.get(), packet.get());
        if (rc == AVERROR_EOF) {
            avcodec_send_packet(ctx.get(), nullptr);
        } else {
            TRY(ffmpeg_check(rc));
            if (packet->stream_index != index) {
                av_packet_unref(packet.get());
                continue;
            }
            const int sent = avcodec_send_packet(ctx.get(), packet.get());
            av_packet_unref(packet.get());
            TRY(ffmpeg_check(sent));
        }
        const int r = avcodec_receive_frame(ctx.get(), frame.get());
        if (r >= 0) {
            got = true;
        } else if (r != AVERROR(EAGAIN)) {
            return ffmpeg_error(r);
        }
    }
    RgbImage image{
        static_cast<std::uint32_t>(frame->width), static_cast<std::uint32_t>(frame->height), {}};
    image.pixels.assign(std::size_t(image.width) * image.height * channels, 0);
    SwsContext* sws = sws_getContext(
        frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
        frame->height, channels == 4 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24, SWS_POINT, nullptr,
        nullptr, nullptr);
    if (sws == nullptr) return ffmpeg_error(AVERROR(EINVAL));
    std::uint8_t* dst[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    int stride[4] = {static_cast<int>(image.width * channels), 0, 0, 0};
    const int rc = sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
    sws_freeContext(sws);
    TRY(ffmpeg_check(rc));
    return image;
}

Result<RgbImage> decode_picture(const std::filesystem::path& path) {
    return decode_picture_as(path, 3);
}

// Lanczos resampling with a support of three lobes.
Result<RgbImage> resize(const RgbImage& image, FittedSize size) {
    if (size.width == 0 || size.height == 0) return Err("Thumbnail size is empty");
    double params[2] = {3, 0};
    SwsContext* sws = sws_getContext(
        static_cast<int>(image.width), static_cast<int>(image.height), AV_PIX_FMT_RGB24,
        static_cast<int>(size.width), static_cast<int>(size.height), AV_PIX_FMT_RGB24,
        SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, params);
    if (sws == nullptr) return ffmpeg_error(AVERROR(EINVAL));
    RgbImage out{size.width, size.height,
                 std::vector<std::uint8_t>(std::size_t(size.width) * size.height * 3)};
    const std::uint8_t* src[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    int src_stride[4] = {static_cast<int>(image.width * 3), 0, 0, 0};
    std::uint8_t* dst[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {static_cast<int>(size.width * 3), 0, 0, 0};
    const int rc =
        sws_scale(sws, src, src_stride, 0, static_cast<int>(image.height), dst, dst_stride);
    sws_freeContext(sws);
    TRY(ffmpeg_check(rc));
    return out;
}

Result<std::vector<std::uint8_t>> encode_jpeg(const RgbImage& image) {
    tjhandle handle = tjInitCompress();
    if (handle == nullptr) return Err("Failed to start the JPEG encoder");
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(handle, image.pixels.data(), static_cast<int>(image.width), 0,
                               static_cast<int>(image.height), TJPF_RGB, &jpeg, &size, TJSAMP_420,
                               90, TJFLAG_ACCURATEDCT);
    std::string error = rc != 0 ? tjGetErrorStr2(handle) : "";
    tjDestroy(handle);
    if (rc != 0) {
        tjFree(jpeg);
        return Err("Failed to encode JPEG: " + error);
    }
    std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    return bytes;
}

Result<Thumbnail> finish(const RgbImage& image, const ThumbnailOptions& options) {
    const FittedSize size =
        fit_size(image.width, image.height, options.max_width, options.max_height);
    const RgbImage resized = TRY(resize(image, size));
    Thumbnail thumbnail;
    thumbnail.format = ThumbnailFormat::Jpeg;
    thumbnail.bytes = TRY(encode_jpeg(resized));
    thumbnail.width = size.width;
    thumbnail.height = size.height;
    return thumbnail;
}

}  // namespace

Result<RgbaImage> decode_picture_rgba(const std::filesystem::path& path) {
    auto image = TRY(decode_picture_as(path, 4));
    return RgbaImage{image.width, image.height, std::move(image.pixels)};
}

bool is_picture_path(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (ext.empty()) return false;
    ext = ext.substr(1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const char* known : {"jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "webp"}) {
        if (ext == known) return true;
    }
    return false;
}

FittedSize fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                    std::uint32_t max_height) {
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const float box = static_cast<float>(max_width) / static_cast<float>(max_height);
    // A narrow picture keeps at least one pixel on its short side.
    auto at_least_one = [](std::uint32_t v) { return std::max<std::uint32_t>(v, 1); };
    if (aspect > box) {
        return {max_width, at_least_one(round_to_u32(static_cast<float>(max_width) / aspect))};
    }
    return {at_least_one(round_to_u32(aspect * static_cast<float>(max_height))), max_height};
}

Result<RgbImage> rgb_from_video_sample(const sample::VideoSample& frame) {
    auto data = frame.data();
    auto view = data->view();
    const auto format = view->format();
    if (format == sample::VideoSampleFormat::NV12) return Err("Unsupported format: NV12");
    auto planes = view->planes();
    if (planes.empty()) return Err("Frame has no planes");
    const std::uint32_t w = frame.width(), h = frame.height();
    const auto& plane = planes[0];
    const std::uint64_t needed =
        h == 0 ? 0 : std::uint64_t(plane.bytes_per_row) * (h - 1) + 4ull * w;
    if (plane.data.size() < needed) return Err("Frame plane is shorter than its rows");
    RgbImage image{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    const bool bgra = format == sample::VideoSampleFormat::BGRA;
    const auto* src = reinterpret_cast<const std::uint8_t*>(plane.data.data());
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = src + std::size_t(y) * plane.bytes_per_row;
        std::uint8_t* out = image.pixels.data() + std::size_t(y) * w * 3;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = row + 4 * x;
            out[3 * x + 0] = bgra ? p[2] : p[0];
            out[3 * x + 1] = p[1];
            out[3 * x + 2] = bgra ? p[0] : p[2];
        }
    }
    return image;
}

Result<Thumbnail> build_thumbnail(const ThumbnailOptions& options) {
    if (is_picture_path(options.path)) {
        const RgbImage image = TRY(decode_picture(options.path));
        return finish(image, options);
    }
    auto decoder_options = decode::default_decoder_options();
    decoder_options.path = options.path;
    decoder_options.preference = decode::DecoderPreference::Automatic;
    decoder_options.video = {{sample::VideoSampleFormat::BGRA, sample::VideoSampleFormat::RGBA},
                             120};
    auto decoder = TRY(decode::create_decoder(std::move(decoder_options)));
    if (options.time > 0) TRY(decoder->seek(options.time));
    for (int i = 0; i < 10; ++i) {
        auto item = TRY(decoder->read());
        if (!item) break;
        if (!item->is_video()) continue;
        const RgbImage image = TRY(rgb_from_video_sample(*item->video()));
        return finish(image, options);
    }
    return Err("no video sample found");
}

}  // namespace velmora::thumbnail
