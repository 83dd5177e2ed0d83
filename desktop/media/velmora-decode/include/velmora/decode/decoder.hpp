#pragma once

// Media files read back as samples: video frames and audio chunks, behind one interface with
// two decoders, chosen by create_decoder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/sample/sample.hpp"
#include "velmora/shared_pool/producer.hpp"

namespace velmora::decode {

struct VideoOutputOptions {
    // The pixel formats the caller accepts (not an order of preference).
    std::vector<sample::VideoSampleFormat> formats;
    // Frames are reduced so that their longer side is at most this; never enlarged.
    std::optional<std::uint32_t> max_dimension;
};

struct AudioOutputOptions {
    sample::AudioSampleChannelLayout channel_layout = sample::mono_layout();
    std::uint32_t sample_rate = 44100;
    // When false, a chunk starting less than two samples from the previous chunk's end is made
    // to start exactly there.
    bool raw_timestamps = false;
};

enum class DecoderPreference : std::uint8_t { Automatic = 0, FFmpeg = 1, MediaFoundation = 2 };
enum class DecoderStreams : std::uint8_t { Video = 0, Audio = 1, Both = 2 };

struct DecoderOptions {
    std::filesystem::path path;
    VideoOutputOptions video;
    AudioOutputOptions audio;
    // When present, decoded video frames are placed in buffers of this pool.
    std::optional<shared_pool::ProducerPool> producer_pool;
    DecoderPreference preference = DecoderPreference::Automatic;
    DecoderStreams streams = DecoderStreams::Both;
};

// Formats NV12, BGRA, RGBA; no max_dimension.
VideoOutputOptions default_video_output_options();
DecoderOptions default_decoder_options();

struct DecodedSample {
    std::variant<sample::VideoSamplePtr, sample::AudioSamplePtr> value;

    bool is_video() const { return value.index() == 0; }
    const sample::VideoSamplePtr& video() const { return std::get<0>(value); }
    const sample::AudioSamplePtr& audio() const { return std::get<1>(value); }
};

class Decoder {
public:
    virtual ~Decoder() = default;
    // Positions the decoder so that the following reads deliver content from about `seconds`.
    virtual Status seek(double seconds) = 0;
    // The next item; nothing at the end (again until a seek).
    virtual Result<std::optional<DecodedSample>> read() = 0;
    // Seconds, as fixed at opening.
    virtual Result<double> duration() const = 0;
    virtual void log_diagnostics() const = 0;
    // "FFmpeg" or "MediaFoundation".
    virtual std::string_view kind_name() const = 0;
};

// Opens the decoder the options ask for (17.115's rule: FFmpeg for audio-only requests and
// for every extension other than exactly "mp4" or "mov"); the opener's error unchanged.
Result<std::unique_ptr<Decoder>> create_decoder(DecoderOptions options);

// Which decoder create_decoder opens for these options.
DecoderPreference chosen_decoder(const DecoderOptions& options);

struct MediaProbe {
    double duration = 0;  // 0 when the container does not tell
    bool has_video = false;
    bool has_audio = false;
};
Result<MediaProbe> probe_media_file(const std::filesystem::path& path);
Result<double> probe_media_duration(const std::filesystem::path& path);

// The size reduction of max_dimension: factor = longer side / limit (single precision, at
// least 1), each side divided by it and truncated.
struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};
Size reduced_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension);

// Seconds as a plain decimal number: the shortest text that reads back, never an exponent.
std::string plain_seconds(double seconds);

}  // namespace velmora::decode
