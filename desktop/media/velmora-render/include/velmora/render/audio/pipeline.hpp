#pragma once

// The project's audio as consecutive 48 kHz mono blocks: the pipeline renders one sample range
// of a render timeline (every track's overlapping segments from their clip sources, faded in
// and out over 20 ms, summed), and the audio renderer walks the timeline in blocks of at most
// 1024 samples.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/audio_filter_noise_cancelling/lib.hpp"
#include "velmora/base/result.hpp"
#include "velmora/render/audio/frame.hpp"
#include "velmora/render/audio/renderer.hpp"
#include "velmora/render/audio/source.hpp"
#include "velmora/render/idle.hpp"
#include "velmora/render/model/timeline.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/sample/sample.hpp"
#include "velmora/shared_pool/producer.hpp"

namespace velmora::render {

inline constexpr std::uint64_t kAudioBlockSamples = 1024;
// Fade length at each end of a segment, in seconds.
inline constexpr double kAudioFadeSeconds = 0.02;

// A clip source behind an exclusive-use cell, or the silence form (no source).
class PipelineAudioSource {
public:
    PipelineAudioSource() = default;  // silence
    explicit PipelineAudioSource(std::unique_ptr<ClipAudioSource> clip) : clip_(std::move(clip)) {}

    bool is_silence() const { return clip_ == nullptr; }
    Result<AudioFrame> find_samples_in_range(std::int64_t start, std::int64_t end,
                                             std::int32_t timescale, const AudioSettings& settings);
    ClipAudioSource* clip() { return clip_.get(); }

private:
    audio_filter::BorrowFlag borrow_;
    std::unique_ptr<ClipAudioSource> clip_;
};
using PipelineAudioSourcePtr = std::shared_ptr<PipelineAudioSource>;

// Builds the clip graph of a media path (new_audio_graph in the product; tests give their own).
using ClipGraphFactory = std::function<Result<std::unique_ptr<ClipGraph>>(
    const std::filesystem::path& path, std::uint32_t sample_rate, std::uint8_t channel_shift)>;

struct AudioPipeline {
    audio_filter_noise_cancelling::NoiseCancellingModels models;
    // One shared source per media path, dropped by the renderer's idle rule (idle.hpp).
    std::vector<IdleEntry<std::string, PipelineAudioSourcePtr>> sources;
    PipelineAudioSourcePtr silence;
    std::uint32_t sample_rate = 48000;
    std::uint8_t channel_shift = 0;
    bool auto_engine = false;
    std::optional<shared_pool::ProducerPool> pool;
    ClipGraphFactory make_graph;
    // The clock of the sources' idle bookkeeping.
    const runtime::Clock* clock = &runtime::steady_clock();
};

Result<std::shared_ptr<AudioPipeline>> new_audio_pipeline(const AudioRendererOptions& options);

// The next block of at most 1024 samples of a timeline lasting `duration` seconds, stamped with
// its position; nothing once the position has reached the end. On failure the position stays.
Result<std::optional<sample::AudioSamplePtr>> render_audio_until(AudioRenderer& renderer,
                                                                 const RenderTimeline& timeline,
                                                                 double duration);

// Moves the renderer to `seconds` × rate, truncated (the next block starts there).
void seek_audio_renderer(AudioRenderer& renderer, double seconds);

// Samples `start` to `end` of the timeline (both at the pipeline's rate): every track's
// segments faded and summed.
Result<AudioFrame> render_audio_range(AudioPipeline& pipeline, std::int64_t start,
                                      std::int32_t start_timescale, std::int64_t end,
                                      std::int32_t end_timescale, const RenderTimeline& timeline);

}  // namespace velmora::render
