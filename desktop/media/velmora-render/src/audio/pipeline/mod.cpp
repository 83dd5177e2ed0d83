#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "velmora/log/log.hpp"
#include "velmora/log/panic.hpp"
#include "velmora/render/audio/pipeline.hpp"
#include "velmora/render/cursor.hpp"
#include "velmora/render/pipeline.hpp"

namespace velmora::render {

namespace {

// seconds × rate truncated toward zero, saturating; NaN gives 0.
std::int64_t position_of(double seconds, std::uint32_t rate) {
    const double product = seconds * static_cast<double>(rate);
    if (std::isnan(product)) return 0;
    if (product >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (product <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(product);
}

// Rounded to the nearest integer (halves away from zero), saturating to unsigned; negative and
// NaN give 0.
std::uint64_t rounded_target(double value) {
    if (!(value > 0)) return 0;
    const double r = std::round(value);
    if (r >= 1.8446744073709552e19) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

struct Piece {
    AudioFrame frame;
    double segment_start = 0;
    double segment_end = 0;
    double start_time = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

void scale_frame(AudioFrame& frame, std::uint64_t k, double factor) {
    auto values = frame.buffer.values();
    const std::size_t c = frame.channels;
    for (std::size_t i = k * c; i < (k + 1) * c && i < values.size(); ++i)
        values[i] *= static_cast<float>(factor);
}

void fade(Piece& piece, double h, double e, double rate) {
    const std::uint64_t frames = piece.frame.frame_len();
    const double in = piece.segment_start;
    if (in <= e && h <= in + kAudioFadeSeconds) {
        for (std::uint64_t k = 0; k < frames; ++k) {
            const double t = piece.start_time + static_cast<double>(k) / rate;
            if (t < in) continue;
            if (t > in + kAudioFadeSeconds) break;
            scale_frame(piece.frame, k, (t - in) / kAudioFadeSeconds);
        }
    }
    const double out = piece.segment_end;
    if (h <= out && out - kAudioFadeSeconds <= e) {
        for (std::uint64_t k = 0; k < frames; ++k) {
            const double t = piece.start_time + static_cast<double>(k) / rate;
            if (t < out - kAudioFadeSeconds) continue;
            if (t > out) break;
            scale_frame(piece.frame, k, 1.0 - (t - (out - kAudioFadeSeconds)) / kAudioFadeSeconds);
        }
    }
}

}  // namespace

Result<AudioFrame> PipelineAudioSource::find_samples_in_range(std::int64_t start, std::int64_t end,
                                                              std::int32_t timescale,
                                                              const AudioSettings& settings) {
    audio_filter::BorrowFlag::Exclusive guard(borrow_);
    return clip_->find_samples_in_range(start, timescale, end, timescale, settings);
}

Result<std::shared_ptr<AudioPipeline>> new_audio_pipeline(const AudioRendererOptions& options) {
    auto pipeline = std::make_shared<AudioPipeline>();
    pipeline->silence = std::make_shared<PipelineAudioSource>();
    pipeline->models = TRY(audio_filter_noise_cancelling::load_noise_cancelling_models(
        options.deep_filter_net_model_path, options.nnnoiseless_model_path));
    pipeline->sample_rate = options.sample_rate;
    pipeline->channel_shift = 0;
    pipeline->auto_engine = options.auto_noise_cancelling_engine;
    pipeline->pool = options.pool;
    pipeline->make_graph = [models = pipeline->models, auto_engine = pipeline->auto_engine](
                               const std::filesystem::path& path, std::uint32_t rate,
                               std::uint8_t shift) -> Result<std::unique_ptr<ClipGraph>> {
        return std::unique_ptr<ClipGraph>(
            TRY(new_audio_graph(path, rate, shift, models, auto_engine)));
    };
    return pipeline;
}

void seek_audio_renderer(AudioRenderer& renderer, double seconds) {
    // Truncated; negative and NaN give 0, too large the largest position.
    renderer.position = saturating_u64(seconds * static_cast<double>(renderer.sample_rate));
}

Result<std::optional<sample::AudioSamplePtr>> render_audio_until(AudioRenderer& renderer,
                                                                 const RenderTimeline& timeline,
                                                                 double duration) {
    using Out = std::optional<sample::AudioSamplePtr>;
    const std::uint64_t p = renderer.position;
    const std::uint32_t r = renderer.sample_rate;
    if (duration <= static_cast<double>(p) / static_cast<double>(r)) return Out();
    const std::uint64_t target = rounded_target(duration * static_cast<double>(r));
    const std::uint64_t end = std::min(target, p + kAudioBlockSamples);
    if (end <= p) return Out();
    constexpr auto i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (p > i64_max || end > i64_max ||
        r > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return Err("out of range integral type conversion attempted");
    if (!renderer.pipeline) return Err("Audio renderer has no pipeline");
    auto frame = render_audio_range(*renderer.pipeline, static_cast<std::int64_t>(p),
                                    static_cast<std::int32_t>(r), static_cast<std::int64_t>(end),
                                    static_cast<std::int32_t>(r), timeline);
    if (!frame) return Err(Error("Failed to render audio frame", std::move(frame).error()));
    renderer.position = end;
    return Out(std::make_shared<const TimedAudioFrame>(
        std::move(*frame), sample::Time{static_cast<std::int64_t>(p), static_cast<std::int32_t>(r)},
        r));
}

Result<AudioFrame> render_audio_range(AudioPipeline& pipeline, std::int64_t start,
                                      std::int32_t start_timescale, std::int64_t end,
                                      std::int32_t end_timescale, const RenderTimeline& timeline) {
    if (start_timescale != static_cast<std::int64_t>(pipeline.sample_rate)) {
        log::log_panic("Invalid start timescale");
        std::abort();
    }
    if (end_timescale != start_timescale) {
        log::log_panic("Invalid end timescale");
        std::abort();
    }
    const std::int64_t a = start;
    const std::int64_t b = end;
    const std::uint32_t rate = pipeline.sample_rate;
    const double r = static_cast<double>(rate);
    const double h = static_cast<double>(a) / r;
    const double e = static_cast<double>(b) / r;
    const auto frames = static_cast<std::uint64_t>(b - a);
    // Only the block handed out lives in the shared-memory pool; track frames and pieces are
    // ordinary memory.
    AudioFrame output;
    if (pipeline.pool)
        output = TRY(new_pool_audio_frame(*pipeline.pool, frames, pipeline.channel_shift));
    else
        output = new_audio_frame(frames, pipeline.channel_shift);
    const auto now = pipeline.clock->now();
    collect_idle(pipeline.sources, now, [](const std::string&) {});

    for (const auto& track : timeline.audio) {
        AudioFrame track_frame = new_audio_frame(frames, pipeline.channel_shift);
        std::vector<Piece> pieces;
        for (const auto& segment : find_audio_segments(timeline.audio, h, e, track->id)) {
            PipelineAudioSourcePtr source = pipeline.silence;
            if (segment->path) {
                if (auto* found = touch_entry(pipeline.sources, *segment->path, now)) {
                    source = *found;
                } else {
                    auto graph = TRY(pipeline.make_graph(std::filesystem::path(*segment->path),
                                                         rate, pipeline.channel_shift));
                    source =
                        std::make_shared<PipelineAudioSource>(std::make_unique<ClipAudioSource>(
                            std::move(graph), rate, pipeline.channel_shift));
                    pipeline.sources.push_back({*segment->path, source, now});
                }
            }
            const std::int64_t s = position_of(segment->segment_start_time, rate);
            const std::int64_t t = position_of(segment->segment_end_time, rate);
            const std::int64_t m = position_of(segment->media_start_time, rate);
            const std::int64_t o1 = std::max(s, a);
            const std::int64_t o2 = std::min(t, b);
            if (o2 < o1) continue;
            Piece piece;
            if (source->is_silence()) {
                piece.frame = new_audio_frame(static_cast<std::uint64_t>(o2 - o1), 0);
            } else {
                auto found = source->find_samples_in_range(
                    o1 - s + m, o2 - s + m, static_cast<std::int32_t>(rate), segment->filters);
                if (!found)
                    return Err(
                        Error("Failed to get audio frame in range", std::move(found).error()));
                piece.frame = std::move(*found);
            }
            piece.segment_start = segment->segment_start_time;
            piece.segment_end = segment->segment_end_time;
            piece.offset = static_cast<std::uint64_t>(o1 - a);
            piece.length = static_cast<std::uint64_t>(o2 - o1);
            piece.start_time = h + static_cast<double>(o1 - a) / r;
            pieces.push_back(std::move(piece));
        }
        for (auto& piece : pieces) fade(piece, h, e, r);
        for (const auto& piece : pieces)
            TRY(track_frame.copy_from(piece.frame, piece.offset, piece.length));
        TRY(output.add(track_frame));
    }
    return output;
}

}  // namespace velmora::render
