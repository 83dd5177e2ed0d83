// The renderer: creation of its parts, the installed timeline and its duration, and the seek.

#include <algorithm>

#include "velmora/decode/decoder.hpp"
#include "velmora/log/log.hpp"
#include "velmora/render/audio/pipeline.hpp"
#include "velmora/render/pipeline.hpp"
#include "velmora/render/renderer.hpp"

namespace velmora::render {
namespace {

constexpr std::string_view kTarget = "velmora_render::video";
constexpr std::string_view kAudioTarget = "velmora_render::audio";

}  // namespace

Result<std::unique_ptr<AudioRenderer>> new_audio_renderer(const AudioRendererOptions& options) {
    if (options.stereo) return Err("AudioRenderer only supports mono audio at the moment");
    auto audio = std::make_unique<AudioRenderer>();
    audio->sample_rate = options.sample_rate;
    audio->pool = options.pool;
    audio->pipeline = TRY(new_audio_pipeline(options));
    return audio;
}

Result<std::unique_ptr<VideoRenderer>> new_video_renderer(const RendererOptions& options) {
    const std::int32_t width =
        saturating_i32(static_cast<float>(options.width) / options.scale_divisor);
    const std::int32_t height =
        saturating_i32(static_cast<float>(options.height) / options.scale_divisor);
    if (width < 0) return Err("Invalid target width for source manager");
    if (height < 0) return Err("Invalid target height for source manager");
    // The surface first: a size it cannot hold fails here, before a black still of that size
    // is allocated for the source manager.
    auto surfaces = TRY(create_surface_manager(width, height, options.threads));
    auto video = std::make_unique<VideoRenderer>();
    video->sources = std::make_unique<VideoSourceManager>(width, height, options.limit_source_size,
                                                          options.hardware_decoding);
    video->surfaces = std::move(surfaces);
    video->pool = options.pool;
    video->frame_rate = options.fps;
    video->scale_divisor = options.scale_divisor;
    video->canvas_width = options.width;
    video->canvas_height = options.height;
    video->output_width = width;
    video->output_height = height;
    video->no_effects = options.no_effects;
    return video;
}

Result<std::unique_ptr<Renderer>> create_renderer(const RendererOptions& options) {
    auto renderer = std::make_unique<Renderer>();
    if (options.mode != RendererMode::AudioOnly) renderer->video = TRY(new_video_renderer(options));
    if (options.mode != RendererMode::VideoOnly) {
        renderer->audio = TRY(new_audio_renderer(options));
    }
    return renderer;
}

void set_renderer_timeline(Renderer& renderer, RenderTimeline timeline) {
    double duration = 0;
    auto last_ends = [&](const auto& tracks) {
        for (const auto& track : tracks) {
            if (!track->segments.empty()) {
                duration = std::max(duration, track->segments.back()->segment_end_time);
            }
        }
    };
    last_ends(timeline.video);
    last_ends(timeline.audio);
    renderer.timeline = std::move(timeline);
    renderer.duration = duration;
}

void convert_render_time(Renderer& renderer, double time) {
    // A negative time warns (in the part's own words) and counts as 0.
    auto from = [time](std::string_view target, std::string_view purpose) {
        if (!(time < 0)) return time;
        log::warn(target, "Time must be >= 0 for {}, but received {}", purpose,
                  decode::plain_seconds(time));
        return 0.0;
    };
    if (renderer.video) {
        const double t = from(kTarget, "rendering");
        renderer.video->frame_counter = saturating_u32(renderer.video->frame_rate * t);
        renderer.video->previous.reset();
    }
    if (renderer.audio) seek_audio_renderer(*renderer.audio, from(kAudioTarget, "audio decoding"));
}

}  // namespace velmora::render
