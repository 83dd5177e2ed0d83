// The renderer's video step: the next frame of the timeline through the transformer chain,
// read back from the surface, stamped with its frame number, with its layer boxes.

#include "velmora/decode/decoder.hpp"
#include "velmora/render/pipeline.hpp"
#include "velmora/render/renderer.hpp"

namespace velmora::render {

LayerBoundingBox layer_bounding_box(const FrameLayer& layer, std::int32_t width,
                                    std::int32_t height) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float smaller = static_cast<float>(std::min(width, height));
    LayerBoundingBox box;
    box.layer = layer.layer;
    box.x_ratio = layer.rect.x / w;
    box.y_ratio = layer.rect.y / h;
    box.width_ratio = layer.rect.width / w;
    box.height_ratio = layer.rect.height / h;
    box.border_radius_ratio = layer.border_radius / smaller;
    box.hide_on_cursor_overlap = layer.hide_on_cursor_overlap;
    box.lock_aspect_ratio = layer.lock_aspect_ratio;
    return box;
}

runtime::Task<Result<std::optional<RenderedVideoFrame>>> render_video(Renderer& renderer) {
    if (!renderer.video) co_return Err("Video renderer is not enabled");
    if (!renderer.timeline) co_return Err("Unable to render video without a timeline");
    VideoRenderer& video = *renderer.video;
    const std::uint32_t n = video.frame_counter;
    const double t = static_cast<double>(n) / static_cast<double>(video.frame_rate);
    if (t >= renderer.duration) co_return std::optional<RenderedVideoFrame>{};

    FrameContext context;
    context.fps = static_cast<double>(video.frame_rate);
    context.previous = video.previous;
    context.timeline = *renderer.timeline;
    context.width = static_cast<std::uint32_t>(video.output_width);
    context.height = static_cast<std::uint32_t>(video.output_height);
    context.skip_transitions = video.skip_transitions;
    context.no_effects = video.no_effects;
    auto state = std::make_shared<FrameState>();
    state->time = t;

    Canvas& canvas = video.surfaces->canvas();
    auto chain = run_render_transformers(context, *video.sources, *state, canvas);
    auto ran = co_await std::move(chain);
    if (!ran.ok()) {
        co_return Err(
            std::move(ran)
                .error()
                .context("Failed to run render transformations at time " + decode::plain_seconds(t))
                .context("Failed to render video frame"));
    }
    auto frame = video.surfaces->finish_frame(video.pool);
    if (!frame.ok())
        co_return Err(std::move(frame).error().context("Failed to render video frame"));

    RenderedVideoFrame out;
    out.boxes.reserve(state->layers.size());
    for (const auto& layer : state->layers) {
        out.boxes.push_back(layer_bounding_box(layer, video.output_width, video.output_height));
    }
    video.previous = std::move(state);
    out.frame = sample::retime_video_sample(
        std::move(frame).value(),
        sample::Time{static_cast<std::int64_t>(n), static_cast<std::int32_t>(video.frame_rate)});
    video.frame_counter = n + 1;
    co_return std::optional<RenderedVideoFrame>(std::move(out));
}

runtime::Task<Result<std::optional<sample::VideoSamplePtr>>> render_video_frame(
    Renderer& renderer) {
    auto step = render_video(renderer);
    auto rendered = co_await std::move(step);
    if (!rendered.ok()) co_return Err(std::move(rendered).error());
    if (!rendered.value()) co_return std::optional<sample::VideoSamplePtr>{};
    co_return std::optional<sample::VideoSamplePtr>(std::move(rendered.value()->frame));
}

}  // namespace velmora::render
