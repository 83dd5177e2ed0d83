#pragma once

// One writer for every media file made from samples (recordings, exports, merged files): an
// H.264 video stream, an AAC or 32-bit float PCM audio stream, or both, in a container chosen
// by the output file's name. Stream encoders are built lazily from the first sample of each
// stream.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "velmora/base/result.hpp"
#include "velmora/sample/sample.hpp"

namespace velmora::encode {

enum class AudioCodec : std::uint8_t { Aac = 0, Wav = 1 };
// Carried for the choice of an encoder; the FFmpeg encoder does not read it.
enum class VideoEncoderKind : std::uint8_t { Hardware = 0, HardwareLegacy = 1 };

std::string_view audio_codec_name(AudioCodec codec);  // "Aac", "Wav"

struct EncoderOptions {
    std::filesystem::path output_path{};
    VideoEncoderKind preferred_video_encoder = VideoEncoderKind::Hardware;
    bool video_enabled = false;
    // Fragmented MP4 (movflags frag_keyframe+empty_moov): a live recording stays readable up to
    // its last fragment when the process ends abruptly.
    bool fragmented = false;
    // 0, 1 or 2: the video and audio bit rates.
    std::uint8_t quality = 2;
    std::optional<AudioCodec> audio_codec{};
};

// Samples that arrive before the other enabled stream has one wait at most this many.
inline constexpr std::size_t kEncoderQueueLimit = 256;

class Encoder {
public:
    virtual ~Encoder() = default;
    virtual Status send_video_sample(sample::VideoSamplePtr sample) = 0;
    virtual Status send_audio_sample(sample::AudioSamplePtr sample) = 0;
    // Flushes the stream encoders and writes the trailer; call once.
    virtual Status finish() = 0;
};

// Logs "Using FFmpegEncoder for file: …" and opens the output file.
Result<std::unique_ptr<Encoder>> create_encoder(EncoderOptions options);

}  // namespace velmora::encode
