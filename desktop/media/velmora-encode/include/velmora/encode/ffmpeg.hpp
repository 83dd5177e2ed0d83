#pragma once

// The small layer every media library shares over FFmpeg's C interface: errors as values,
// owning handles, paths as FFmpeg takes them, and frames that point into samples.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <filesystem>
#include <memory>
#include <string>

#include "velmora/base/result.hpp"
#include "velmora/sample/sample.hpp"

namespace velmora::encode {

// FFmpeg's text for an error code ("Invalid data found when processing input").
Error ffmpeg_error(int code);
// Success for a non-negative code, else ffmpeg_error.
Status ffmpeg_check(int code);

struct FrameFree {
    void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
// An input opened with avformat_open_input.
struct InputClose {
    void operator()(AVFormatContext* c) const noexcept { avformat_close_input(&c); }
};
// An output context: its file is closed (without a trailer) and the context freed.
struct OutputClose {
    void operator()(AVFormatContext* c) const noexcept;
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputClose>;

// The path as UTF-8 text for FFmpeg; a path holding NUL cannot be handed over
// ("Path cannot be handed to FFmpeg: …").
Result<std::string> ffmpeg_path(const std::filesystem::path& path);

// Opens a file for reading and analyses its streams (the input is closed on failure).
Result<InputPtr> open_input(const std::filesystem::path& path);

// An output context with the container guessed from the file name, its file open for writing
// unless the container needs none.
Result<OutputPtr> open_output(const std::filesystem::path& path);

// ---- frames from samples: they point into the sample's memory, own nothing and are valid
// while the sample lives. No time is set.

AVPixelFormat pixel_format_of(sample::VideoSampleFormat format);
FramePtr video_sample_to_frame(const sample::VideoSample& sample);
// A layout of 0 channels is refused ("Custom layout of 0 channels").
Result<FramePtr> audio_sample_to_frame(const sample::AudioSample& sample);

// PackedF32 for AV_SAMPLE_FMT_FLT, else "Unsupported format".
Result<sample::AudioSampleFormat> check_audio_frame_format(AVSampleFormat format);
// 1 → Mono, 2 → Stereo, n ≥ 3 → Custom n; none → "Unsupported channel layout: 0".
Result<sample::AudioSampleChannelLayout> audio_channel_layout_from_frame(
    const AVChannelLayout& layout);
AVChannelLayout default_channel_layout(int channels);

}  // namespace velmora::encode
