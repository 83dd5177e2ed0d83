#pragma once

// Video frames and audio chunks as immutable samples held through shared references.
// Producers (capture, decoders, the renderer, packets from other processes) implement the two
// interfaces over their own storage; consumers reach pixels and values only through data
// handles and views, which borrow the sample and must not outlive it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/sample/model/packets.hpp"
#include "velmora/shared_pool/consumer.hpp"
#include "velmora/shared_pool/model/buffer_ref.hpp"
#include "velmora/shared_pool/producer.hpp"
#include "velmora/time/time.hpp"

namespace velmora::sample {

using time::Time;

// VideoSampleFormat (BGRA 0, RGBA 1, NV12 2), AudioSampleFormat (PackedF32),
// AudioSampleChannelLayout (Mono, Stereo, Custom(n)) and VideoSamplePacketSharedDataPlane
// {offset, size, bytes_per_row} are model types (model/packets.model), with the packets.

// "BGRA", "RGBA", "NV12".
std::string_view video_sample_format_name(VideoSampleFormat format);

// A plane of a frame: bytes inside the sample's memory and the distance between row starts.
struct VideoSamplePlane {
    std::span<const std::byte> data;
    std::uint32_t bytes_per_row = 0;
};

// Pixels that lie in a buffer of the shared-memory pool, described so that another process
// can open the same buffer.
struct SharedVideoSampleData {
    VideoSampleFormat format = VideoSampleFormat::BGRA;
    shared_pool::SharedBufferRef shared_ref;
    std::vector<VideoSamplePacketSharedDataPlane> planes;
};

inline AudioSampleChannelLayout mono_layout() {
    return AudioSampleChannelLayout::make_mono({});
}
inline AudioSampleChannelLayout stereo_layout() {
    return AudioSampleChannelLayout::make_stereo({});
}
inline AudioSampleChannelLayout custom_layout(std::uint32_t channels) {
    return AudioSampleChannelLayout::make_custom(channels);
}
// 1, 2 or the custom count (which may be 0).
std::uint32_t channel_count(const AudioSampleChannelLayout& layout);
// "Mono", "Stereo", "Custom(6)".
std::string channel_layout_text(const AudioSampleChannelLayout& layout);

// ---- video

class VideoSampleView {
public:
    virtual ~VideoSampleView() = default;
    virtual VideoSampleFormat format() const = 0;
    // In plane order; the byte ranges point into the sample's memory.
    virtual std::vector<VideoSamplePlane> planes() const = 0;
};

class VideoSampleData {
public:
    virtual ~VideoSampleData() = default;
    virtual std::unique_ptr<VideoSampleView> view() const = 0;
    // Present when the pixels already lie in a buffer of the shared-memory pool.
    virtual std::optional<SharedVideoSampleData> shared() const = 0;
};

class VideoSample {
public:
    virtual ~VideoSample() = default;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    virtual Time time() const = 0;
    virtual std::unique_ptr<VideoSampleData> data() const = 0;

    // "VideoSample: width=…, height=…, time=Time { … }, format=…, planes=[…]" (no line feed).
    std::string describe_text() const;
    // Writes describe_text() and a line feed to standard output.
    void describe() const;
};

using VideoSamplePtr = std::shared_ptr<const VideoSample>;

// ---- audio

class AudioSampleData {
public:
    virtual ~AudioSampleData() = default;
    // Interleaved; the length counts values (frames times channels).
    virtual std::span<const float> values() const = 0;
    // The buffer holding the values when they lie in a shared buffer opened in this process.
    virtual const shared_pool::SharedBufferView* shared_view() const = 0;
};

class AudioSample {
public:
    virtual ~AudioSample() = default;
    virtual AudioSampleFormat format() const { return AudioSampleFormat::PackedF32; }
    virtual std::uint32_t sample_rate() const = 0;
    virtual AudioSampleChannelLayout channel_layout() const = 0;
    virtual Time time() const = 0;
    // Sample frames (values per channel).
    virtual std::uint64_t samples() const = 0;
    virtual std::unique_ptr<AudioSampleData> data() const = 0;

    // The largest absolute value of the sample's own data (0 when empty, NaN ignored).
    float peak() const;
};

using AudioSamplePtr = std::shared_ptr<const AudioSample>;

// The largest absolute value; NaN leaves the maximum unchanged; 0 for no values.
float peak_of(std::span<const float> values);

// A data handle over values that the sample holds in memory.
class OwnedAudioSampleData final : public AudioSampleData {
public:
    explicit OwnedAudioSampleData(std::span<const float> values) : values_(values) {}
    std::span<const float> values() const override { return values_; }
    const shared_pool::SharedBufferView* shared_view() const override { return nullptr; }

private:
    std::span<const float> values_;
};

// ---- operations

// The frame copied into one pool buffer (planes back to back, no gaps), or the very sample
// when its pixels already lie in a shared buffer; the pool's error unchanged.
Result<VideoSamplePtr> share_video_sample(VideoSamplePtr sample,
                                          const shared_pool::ProducerPool& pool);

// A frame whose planes already lie in `buffer` (offsets and sizes inside its payload); the
// buffer goes back to its pool with the sample's last reference.
VideoSamplePtr make_shared_video_sample(std::vector<VideoSamplePacketSharedDataPlane> planes,
                                        shared_pool::SharedBuffer buffer, Time time,
                                        std::uint32_t width, std::uint32_t height,
                                        VideoSampleFormat format);

// The same frame stamped with another time; nothing is copied.
VideoSamplePtr retime_video_sample(VideoSamplePtr sample, Time time);
AudioSamplePtr retime_audio_sample(AudioSamplePtr sample, Time time);

}  // namespace velmora::sample
