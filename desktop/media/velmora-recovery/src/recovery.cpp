#include "velmora/recovery/recovery.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "velmora/encode/ffmpeg.hpp"

namespace velmora::recovery {

using encode::ffmpeg_check;
using encode::ffmpeg_error;

Result<double> recover_recording(RecoveryRequest request) {
    std::error_code ec;
    if (!std::filesystem::exists(request.input_path, ec) || ec)
        return Err("Input file does not exist");
    auto input = TRY(encode::open_input(request.input_path));

    // Everything about the input is checked before the output exists.
    const std::string ext = request.input_path.extension().string();
    AVMediaType kind;
    if (ext == ".mp4" || ext == ".mov") {
        kind = AVMEDIA_TYPE_VIDEO;
    } else if (ext == ".wav") {
        kind = AVMEDIA_TYPE_AUDIO;
    } else {
        return Err("Unsupported file type");
    }
    if (input->nb_streams != 1) {
        return Err("Expected a single stream, found " + std::to_string(input->nb_streams));
    }
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(input.get(), kind, -1, -1, &decoder, 0);
    if (index < 0 || decoder == nullptr) {
        return Err(kind == AVMEDIA_TYPE_VIDEO ? "No video stream found" : "No audio stream found");
    }
    AVStream* in_stream = input->streams[index];
    const AVRational in_tb = in_stream->time_base;
    if (in_tb.num == 0) return Err("No timebase found for input stream");
    const double d = in_tb.den;
    const double total = in_stream->duration != AV_NOPTS_VALUE ? in_stream->duration / d : 0.0;

    auto output = TRY(encode::open_output(request.output_path));
    AVStream* out_stream = avformat_new_stream(output.get(), nullptr);
    if (out_stream == nullptr) return ffmpeg_error(AVERROR(ENOMEM));
    TRY(ffmpeg_check(avcodec_parameters_copy(out_stream->codecpar, in_stream->codecpar)));
    out_stream->codecpar->codec_tag = 0;
    out_stream->time_base = in_tb;
    TRY(ffmpeg_check(avformat_write_header(output.get(), nullptr)));
    const AVRational out_tb = output->streams[0]->time_base;
    if (out_tb.num == 0) return Err("No timebase found for output stream");

    auto timer = std::chrono::steady_clock::now();
    std::uint64_t written = 0;
    double last = 0;
    encode::PacketPtr packet(av_packet_alloc());
    for (;;) {
        const int rc = av_read_frame(input.get(), packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) return Err("Error reading packet: " + ffmpeg_error(rc).message());
        if (packet->stream_index != index) {
            av_packet_unref(packet.get());
            continue;
        }
        if (packet->flags & AV_PKT_FLAG_CORRUPT) {
            av_packet_unref(packet.get());
            break;
        }
        if (packet->pts == AV_NOPTS_VALUE) {
            av_packet_unref(packet.get());
            return Err("No pts found");
        }
        const std::int64_t pts = packet->pts;
        const auto now = std::chrono::steady_clock::now();
        if (now - timer > std::chrono::milliseconds(500)) {
            // Only a finite, positive total makes a fraction; it is kept within 0…1.
            if (request.progress && std::isfinite(total) && total > 0) {
                const double fraction = std::clamp((pts / d) / total, 0.0, 1.0);
                (void)request.progress->send(static_cast<float>(fraction));
            }
            timer = now;
        }
        packet->stream_index = 0;
        // Presentation, decoding time and duration move together into the output's time base.
        av_packet_rescale_ts(packet.get(), in_tb, out_tb);
        if (packet->size == 0) {
            av_packet_unref(packet.get());
            return ffmpeg_error(AVERROR_INVALIDDATA);
        }
        TRY(ffmpeg_check(av_interleaved_write_frame(output.get(), packet.get())));
        ++written;
        last = pts / d;
    }
    TRY(ffmpeg_check(av_write_trailer(output.get())));
    if (written == 0) return 0.0;
    return last + last / static_cast<double>(written);
}

}  // namespace velmora::recovery
