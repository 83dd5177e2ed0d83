#pragma once

// The renderer: a render timeline turned into frames at a fixed rate (video part) and into
// audio blocks (audio part). One owner thread; nothing here takes a lock of its own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/render/audio/renderer.hpp"
#include "velmora/render/frame.hpp"
#include "velmora/render/model/timeline.hpp"
#include "velmora/render/source.hpp"
#include "velmora/render/surface.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/sample/sample.hpp"
#include "velmora/shared_pool/producer.hpp"

namespace velmora::render {

enum class RendererMode : std::uint8_t { AudioOnly = 0, VideoOnly = 1, VideoAndAudio = 2 };

// The audio part's options (models, pool, rate, channels) and the video part's; the pool serves
// both parts.
struct RendererOptions : AudioRendererOptions {
    std::uint32_t fps = 60;
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    float scale_divisor = 1.0f;
    bool limit_source_size = false;
    bool no_effects = false;
    bool hardware_decoding = true;
    RendererMode mode = RendererMode::VideoAndAudio;
    // Drawing threads; 0: render_thread_count().
    std::size_t threads = 0;
};

struct VideoRenderer {
    std::shared_ptr<const FrameState> previous;  // the pipeline state carried to the next frame
    std::unique_ptr<VideoSourceManager> sources;
    std::unique_ptr<SurfaceManager> surfaces;
    std::optional<shared_pool::ProducerPool> pool;
    std::uint32_t frame_rate = 60;
    float scale_divisor = 1.0f;
    std::uint32_t canvas_width = 0;
    std::uint32_t canvas_height = 0;
    std::int32_t output_width = 0;
    std::int32_t output_height = 0;
    bool no_effects = false;
    bool skip_transitions = false;
    std::uint32_t frame_counter = 0;
};

struct Renderer {
    std::unique_ptr<VideoRenderer> video;
    std::optional<RenderTimeline> timeline;
    double duration = 0;
    std::unique_ptr<AudioRenderer> audio;
};

Result<std::unique_ptr<VideoRenderer>> new_video_renderer(const RendererOptions& options);
Result<std::unique_ptr<Renderer>> create_renderer(const RendererOptions& options);
// Installs the timeline; the duration is the largest end of the last segment of every video
// and audio track (0 without any). Moves neither part.
void set_renderer_timeline(Renderer& renderer, RenderTimeline timeline);
// The seek: frame counter and audio position from a time (negative: a warning and 0); the
// previous frame is dropped.
void convert_render_time(Renderer& renderer, double time);

struct RenderedVideoFrame {
    sample::VideoSamplePtr frame;
    std::vector<LayerBoundingBox> boxes;
};

// The next frame with its layer boxes; nothing at the end of the timeline.
runtime::Task<Result<std::optional<RenderedVideoFrame>>> render_video(Renderer& renderer);
// The same without the boxes.
runtime::Task<Result<std::optional<sample::VideoSamplePtr>>> render_video_frame(Renderer& renderer);
// Another name of render_video.
inline runtime::Task<Result<std::optional<RenderedVideoFrame>>> render_next_video_frame(
    Renderer& renderer) {
    return render_video(renderer);
}

// The box of a layer: its placed rectangle and radius over the canvas size.
LayerBoundingBox layer_bounding_box(const FrameLayer& layer, std::int32_t width,
                                    std::int32_t height);

}  // namespace velmora::render
