#pragma once

// The clip side of the 48 kHz audio graph: a media file's decoded audio as an `AudioSource`,
// the graph that runs it through noise cancelling and volume, and the clip source that answers
// sample ranges from a small cache of decoded chunks, seeking only when the cache cannot.

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

#include "velmora/audio_filter/source.hpp"
#include "velmora/audio_filter_noise_cancelling/lib.hpp"
#include "velmora/audio_filter_volume/volume.hpp"
#include "velmora/base/result.hpp"
#include "velmora/decode/decoder.hpp"
#include "velmora/render/audio/frame.hpp"
#include "velmora/render/model/timeline.hpp"

namespace velmora::render {

inline constexpr const char* kAudioSourceLogTarget =
    "velmora_render::audio::pipeline::source::audio";

// Elements of one cached chunk, and how many chunks a clip source keeps.
inline constexpr std::size_t kAudioChunkElements = 8192;
inline constexpr std::size_t kMaxCachedChunks = 11;
// A seek lands this many samples before the range it serves.
inline constexpr std::int64_t kSeekPreroll = 2000;

// The settings a chunk was read with travel with it: a chunk read under other settings is stale.
using AudioSettings = RenderAudioFilters;

struct AudioChunk {
    std::int64_t start = 0;
    std::array<float, kAudioChunkElements> data{};
    std::uint64_t frames = 0;
    AudioSettings settings;

    bool read_with(const AudioSettings& other) const {
        return settings.volume == other.volume &&
               settings.noise_cancelling_strength == other.noise_cancelling_strength &&
               settings.noise_cancelling_mode == other.noise_cancelling_mode;
    }
    std::int64_t end() const { return start + static_cast<std::int64_t>(frames); }
};
using AudioChunkPtr = std::shared_ptr<const AudioChunk>;

// The head of a graph: the decoder's audio chunks. A chunk larger than the reader's buffer is
// handed out in parts: the rest stays pending with its position advanced.
class DecoderAudioSource final : public audio_filter::AudioSource {
public:
    DecoderAudioSource(std::unique_ptr<decode::Decoder> decoder, std::uint32_t sample_rate)
        : decoder_(std::move(decoder)), sample_rate_(sample_rate) {}

    Status seek(std::int64_t position) override;
    audio_filter::AudioReadResult read(std::uint64_t channel_count,
                                       std::span<float> buffer) override;

private:
    audio_filter::BorrowFlag borrow_;
    std::unique_ptr<decode::Decoder> decoder_;
    std::uint32_t sample_rate_;
    sample::AudioSamplePtr pending_;
    std::uint64_t pending_offset_ = 0;  // frames of pending_ already handed out
};

// What a clip source reads from: a graph that takes the clip's settings with each seek.
class ClipGraph {
public:
    virtual ~ClipGraph() = default;
    // Applies the settings that changed, then seeks the chain to `position`.
    virtual Status seek_graph(std::int64_t position, const AudioSettings& settings) = 0;
    // A read of the graph's output.
    virtual audio_filter::AudioReadResult read(std::uint64_t channel_count,
                                               std::span<float> buffer) = 0;
    virtual std::uint64_t channels() const = 0;
};

// decoder → noise cancelling → volume, with the settings last applied to the filters.
class AudioGraph final : public ClipGraph {
public:
    AudioGraph(audio_filter::AudioSourcePtr source,
               std::shared_ptr<audio_filter_noise_cancelling::NoiseCancellingAudioFilter> noise,
               std::uint8_t channel_shift, bool auto_engine_nnnoiseless);

    Status seek_graph(std::int64_t position, const AudioSettings& settings) override;
    audio_filter::AudioReadResult read(std::uint64_t channel_count,
                                       std::span<float> buffer) override {
        return volume_->read(channel_count, buffer);
    }
    std::uint64_t channels() const override { return channels_; }

    const audio_filter_volume::VolumeAudioFilter& volume_filter() const { return *volume_; }
    const audio_filter_noise_cancelling::NoiseCancellingAudioFilter& noise_filter() const {
        return *noise_;
    }

private:
    audio_filter::BorrowFlag borrow_;
    audio_filter::AudioSourcePtr source_;
    std::shared_ptr<audio_filter_noise_cancelling::NoiseCancellingAudioFilter> noise_;
    std::shared_ptr<audio_filter_volume::VolumeAudioFilter> volume_;
    float applied_volume_ = 0.0f;
    float applied_strength_ = 0.0f;
    std::optional<RenderNoiseCancellingMode> applied_mode_;  // none until the first seek
    std::uint64_t channels_;
    bool auto_engine_nnnoiseless_;
};

// A graph over the media file's audio decoded at `sample_rate` (48 kHz only).
Result<std::unique_ptr<AudioGraph>> new_audio_graph(
    const std::filesystem::path& path, std::uint32_t sample_rate, std::uint8_t channel_shift,
    const audio_filter_noise_cancelling::NoiseCancellingModels& models,
    bool auto_engine_nnnoiseless);

class ClipAudioSource {
public:
    ClipAudioSource(std::unique_ptr<ClipGraph> graph, std::uint32_t sample_rate,
                    std::uint8_t channel_shift)
        : graph_(std::move(graph)), sample_rate_(sample_rate), channel_shift_(channel_shift) {}

    // The clip's samples from `start` to `end` (both at the source's rate) under `settings`:
    // end - start frames, zero where the clip has nothing.
    Result<AudioFrame> find_samples_in_range(std::int64_t start, std::int32_t start_timescale,
                                             std::int64_t end, std::int32_t end_timescale,
                                             const AudioSettings& settings);

    const std::deque<AudioChunkPtr>& chunks() const { return chunks_; }
    bool ended() const { return ended_; }

private:
    std::deque<AudioChunkPtr> chunks_;
    std::unique_ptr<ClipGraph> graph_;
    std::uint32_t sample_rate_;
    std::uint8_t channel_shift_;
    bool ended_ = false;
};

}  // namespace velmora::render
