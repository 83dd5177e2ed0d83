#pragma once

#include "velmora/decode/decoder.hpp"
#include "velmora/encode/ffmpeg.hpp"

namespace velmora::decode {

inline constexpr const char* kDecodeTarget = "velmora_decode::decoder";

using encode::ffmpeg_check;
using encode::ffmpeg_error;

// "max_dimension must be at least 1" for a limit of 0.
Status check_video_options(const VideoOutputOptions& options);

// Seconds as whole microseconds, truncated: NaN gives 0, values beyond the range their limit.
std::int64_t seek_microseconds(double seconds);

// A codec context for a stream, opened; it must be of the stream's media type.
Result<encode::CodecContextPtr> open_stream_codec(AVFormatContext* input, int stream_index);

Result<std::unique_ptr<Decoder>> open_ffmpeg_decoder(DecoderOptions options);
Result<std::unique_ptr<Decoder>> open_media_foundation_decoder(DecoderOptions options);

}  // namespace velmora::decode
