#pragma once

// The two stream encoders of an output file (private to the encoder).

extern "C" {
#include <libavfilter/avfilter.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <optional>

#include "velmora/encode/encoder.hpp"
#include "velmora/encode/ffmpeg.hpp"
#include "velmora/encode/timing.hpp"

namespace velmora::encode {

inline constexpr const char* kEncoderTarget = "velmora_encode::encoder";

struct VideoEncoderParams {
    time::Time start_time;
    AVRational time_base{1, 1};
    int stream_index = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    sample::VideoSampleFormat pixel_format = sample::VideoSampleFormat::BGRA;
    std::uint8_t quality = 2;
    bool global_header = false;
    // Live recordings: the fastest preset and no lookahead (libx264 only).
    bool low_latency = false;
};

class VideoStreamEncoder {
public:
    static Result<std::unique_ptr<VideoStreamEncoder>> create(VideoEncoderParams params,
                                                              AVFormatContext* output);
    ~VideoStreamEncoder();

    void set_stream_time_base(std::optional<AVRational> tb) { stream_time_base_ = tb; }
    Status encode(const sample::VideoSample& sample);
    Status flush();

    const VideoPtsRule& pts_rule() const { return pts_; }
    std::uint64_t total_frames() const { return total_frames_; }

private:
    VideoStreamEncoder() = default;
    Status write_packets();

    AVFormatContext* output_ = nullptr;
    VideoEncoderParams params_;
    CodecContextPtr codec_;
    SwsContext* scaler_ = nullptr;
    int scaler_src_w_ = 0, scaler_src_h_ = 0;
    AVPixelFormat scaler_src_format_ = AV_PIX_FMT_NONE;
    std::optional<AVRational> stream_time_base_;
    std::chrono::steady_clock::time_point stats_timer_;
    VideoPtsRule pts_;
    std::uint64_t total_frames_ = 0;
    PacketPtr packet_;
};

struct AudioEncoderParams {
    time::Time start_time;
    AVRational time_base{1, 1};
    int stream_index = 0;
    std::uint32_t input_sample_rate = 0;
    std::uint32_t output_sample_rate = 0;
    std::uint8_t quality = 2;
    bool input_stereo = false;
    bool output_stereo = false;
    AudioCodec codec = AudioCodec::Aac;
    bool global_header = false;
};

class AudioStreamEncoder {
public:
    static Result<std::unique_ptr<AudioStreamEncoder>> create(AudioEncoderParams params,
                                                              AVFormatContext* output);
    ~AudioStreamEncoder();

    Status read_stream_time_base();
    Status encode(const sample::AudioSample& sample);
    Status flush();

    // The buffer source's arguments, as the graph was built with them.
    const std::string& source_args() const { return source_args_; }
    const AVCodecContext* codec() const { return codec_.get(); }

private:
    AudioStreamEncoder() = default;
    Status drain_filter();
    Status write_packets();

    AVFormatContext* output_ = nullptr;
    AudioEncoderParams params_;
    CodecContextPtr codec_;
    SwrContext* resampler_ = nullptr;
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    std::string source_args_;
    AVRational stream_time_base_{1, 1};
    // The file's start time counted in this stream's time base.
    std::int64_t start_ticks_ = 0;
    AudioPtsRule pts_;
    PacketPtr packet_;
    FramePtr filtered_;
};

}  // namespace velmora::encode
