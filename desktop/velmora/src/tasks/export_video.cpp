#include "tasks/export_video.hpp"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "shared/timeline/render/mod.hpp"
#include "shared/timeline/render/provider.hpp"
#include "velmora/encode/encoder.hpp"
#include "velmora/log/log.hpp"
#include "velmora/render/audio/pipeline.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/runtime/thread.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/task/model.hpp"

namespace velmora::tasks {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "velmora::tasks::export_video";

class RendererSource final : public ExportSampleSource {
public:
    explicit RendererSource(std::unique_ptr<render::Renderer> renderer)
        : renderer_(std::move(renderer)) {}

    void set_timeline(render::RenderTimeline timeline) override {
        render::set_renderer_timeline(*renderer_, std::move(timeline));
    }
    double video_time() const override {
        const auto* video = renderer_->video.get();
        if (video == nullptr || video->frame_rate == 0) return 0.0;
        return static_cast<double>(video->frame_counter) / static_cast<double>(video->frame_rate);
    }
    double audio_time() const override {
        const auto* audio = renderer_->audio.get();
        if (audio == nullptr || audio->sample_rate == 0) return 0.0;
        return static_cast<double>(audio->position) / static_cast<double>(audio->sample_rate);
    }
    runtime::Task<Result<std::optional<sample::VideoSamplePtr>>> next_video() override {
        auto rendering = render::render_video_frame(*renderer_);
        co_return co_await std::move(rendering);
    }
    Result<std::optional<sample::AudioSamplePtr>> next_audio() override {
        if (!renderer_->audio) return std::optional<sample::AudioSamplePtr>{};
        if (!renderer_->timeline)
            return Err(std::string("Unable to render audio without a timeline"));
        return render::render_audio_until(*renderer_->audio, *renderer_->timeline,
                                          renderer_->duration);
    }

private:
    std::unique_ptr<render::Renderer> renderer_;
};

std::uint32_t saturate_u32(double value) {
    if (std::isnan(value) || value <= 0.0) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(value);
}

template <typename T>
RenderedSample as_sample(T value) {
    return RenderedSample(std::move(value));
}

std::string system_error_debug(const std::system_error& error) {
    return fmt::format("Os {{ code: {}, kind: {}, message: \"{}\" }}", error.code().value(),
                       error.code().category().name(), error.code().message());
}

double sample_seconds(const RenderedSample& sample) {
    const time::Time t = std::visit([](const auto& s) { return s->time(); }, sample);
    return t.timescale == 0 ? 0.0 : static_cast<double>(t.value) / static_cast<double>(t.timescale);
}

// Removes the encoder's temporary file (the output is never touched).
void remove_temporary(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

ExportSourceFactory renderer_export_source() {
    return
        [](const render::RendererOptions& options) -> Result<std::unique_ptr<ExportSampleSource>> {
            auto renderer = render::create_renderer(options);
            if (!renderer.ok()) return Err(std::move(renderer).error());
            return std::unique_ptr<ExportSampleSource>(
                std::make_unique<RendererSource>(std::move(*renderer)));
        };
}

runtime::Task<Result<std::optional<RenderedSample>>> next_rendered_sample(
    ExportSampleSource& source) {
    using Out = Result<std::optional<RenderedSample>>;
    auto video = [&]() -> runtime::Task<Out> {
        auto rendering = source.next_video();
        auto frame = co_await std::move(rendering);
        if (!frame.ok()) co_return Err(std::move(frame).error());
        if (!*frame) co_return std::optional<RenderedSample>{};
        co_return std::optional<RenderedSample>(as_sample(std::move(**frame)));
    };
    auto audio = [&]() -> Out {
        auto chunk = source.next_audio();
        if (!chunk.ok()) return Err(std::move(chunk).error());
        if (!*chunk) return std::optional<RenderedSample>{};
        return std::optional<RenderedSample>(as_sample(std::move(**chunk)));
    };
    if (source.video_time() > source.audio_time()) {
        Out first = audio();
        if (!first.ok() || *first) co_return first;
        auto rendering = video();
        co_return co_await std::move(rendering);
    }
    auto rendering = video();
    Out first = co_await std::move(rendering);
    if (!first.ok() || *first) co_return first;
    co_return audio();
}

runtime::Task<Status> run_export_renderer(ExportSourceFactory factory,
                                          render::RendererOptions options,
                                          runtime::Sender<RenderedSample> frames,
                                          runtime::Receiver<render::RenderTimeline> timeline,
                                          runtime::CancellationToken stop) {
    auto source = factory(options);
    if (!source.ok()) co_return Err(std::move(source).error());
    std::optional<render::RenderTimeline> received = co_await timeline.recv();
    if (!received) {
        log::error(kTarget, "Failed to receive timeline, terminating renderer");
        co_return Status{};
    }
    (*source)->set_timeline(std::move(*received));
    for (;;) {
        if (stop.is_cancelled()) {
            log::debug(kTarget, "Renderer termination signal received, terminating renderer");
            co_return Status{};
        }
        auto stepping = next_rendered_sample(**source);
        auto next = co_await std::move(stepping);
        if (!next.ok()) co_return Err(std::move(next).error());
        if (!*next) co_return Status{};
        Status sent = co_await frames.send(std::move(**next));
        if (!sent.ok()) co_return sent;
    }
}

Result<ExportRendererThread> ExportRendererThread::spawn(
    ExportSourceFactory factory, render::RendererOptions options,
    runtime::Sender<RenderedSample> frames, runtime::Receiver<render::RenderTimeline> timeline,
    runtime::CancellationToken stop) {
    ExportRendererThread thread;
    thread.outcome_ = std::make_shared<Status>();
    try {
        thread.thread_ = runtime::spawn_thread(
            "renderer", [outcome = thread.outcome_, factory = std::move(factory),
                         options = std::move(options), frames = std::move(frames),
                         timeline = std::move(timeline), stop = std::move(stop)]() mutable {
                Status ended;
                try {
                    // One worker of its own, also named "renderer": a current-thread run time
                    // stops waiting once nothing is ready, and this body waits on the export
                    // task's channel.
                    runtime::Runtime rt({.worker_threads = 1, .thread_name = "renderer"});
                    ended = rt.block_on(run_export_renderer(std::move(factory), std::move(options),
                                                            std::move(frames), std::move(timeline),
                                                            std::move(stop)));
                    if (!ended.ok()) {
                        ended = Err("Failed to run renderer" + ended.error().full_text());
                    }
                } catch (const std::exception& e) {
                    ended =
                        Err("Failed to build the renderer's run time: " + std::string(e.what()));
                }
                if (!ended.ok()) log::error(kTarget, "{}", ended.error().message());
                *outcome = std::move(ended);
            });
    } catch (const std::system_error& e) {
        return Err("Failed to spawn renderer thread: " + system_error_debug(e));
    }
    return thread;
}

ExportRendererThread::~ExportRendererThread() {
    // A thread left unjoined ends by itself at its next send into the closed frame channel.
    if (thread_.joinable()) thread_.detach();
}

Status ExportRendererThread::join() {
    if (thread_.joinable()) thread_.join();
    if (outcome_ && !outcome_->ok())
        return Err(std::string("the renderer thread ended abnormally"));
    return {};
}

runtime::Task<void> stop_export_renderer(runtime::CancellationToken stop,
                                         runtime::Sender<render::RenderTimeline> timeline,
                                         runtime::Receiver<RenderedSample> frames) {
    auto draining = drain_export_channel(std::move(stop), std::move(frames), std::move(timeline));
    co_await std::move(draining);
}

Status remove_output_file_result(std::error_code outcome) {
    if (!outcome) return {};
    return Err("Failed to remove output file: " + outcome.message());
}

ExportVideoSize export_video_output_size(const store::RenderTarget& target, double multiplier) {
    return {saturate_u32(std::round(static_cast<double>(target.width) * multiplier)),
            saturate_u32(std::round(static_cast<double>(target.height) * multiplier))};
}

std::string export_video_resolution_line(const store::RenderTarget& target, double multiplier,
                                         std::uint32_t fps) {
    const ExportVideoSize size = export_video_output_size(target, multiplier);
    return fmt::format(
        "Exporting video with resolution: {}x{} (render target: {}x{} - multiplier: {}) (fps: {})",
        size.width, size.height, target.width, target.height, multiplier, fps);
}

fs::path export_video_temporary_path(const fs::path& output) {
    // Unique per process and run: two exports of one worker never share a temporary file.
    static std::atomic<std::uint64_t> runs{0};
    std::string name = "." + output.stem().string() + ".partial-" + std::to_string(::getpid()) +
                       "-" + std::to_string(runs++) + output.extension().string();
    return output.parent_path() / name;
}

runtime::Task<task::ExecutorOutcome<task::ExportVideoTaskResult>> run_export_video_task(
    const task::ExportVideoTaskArgs& args, task::TaskContextPtr context, ExportVideoHooks hooks) {
    auto [frame_tx, frame_rx] = runtime::channel<RenderedSample>(kExportFrameCapacity);
    auto [timeline_tx, timeline_rx] = runtime::channel<render::RenderTimeline>(1);

    const store::RenderTarget& target = args.project.render_target;
    const ExportVideoSize size = export_video_output_size(target, args.resolution_multiplier);
    log::info(kTarget, "{}",
              export_video_resolution_line(target, args.resolution_multiplier, args.fps));

    render::RendererOptions options;
    // A missing model leaves noise cancelling to the filters' defaults, as in playback; Auto
    // uses DeepFilterNet when its archive is there, else nnnoiseless.
    auto models = shared::timeline::render::resolve_noise_cancelling_model_paths();
    if (models.ok()) {
        options.deep_filter_net_model_path = models->deepfilternet;
        options.nnnoiseless_model_path = models->nnnoiseless;
        std::error_code ec;
        options.auto_noise_cancelling_engine = !fs::exists(models->deepfilternet, ec);
        if (options.auto_noise_cancelling_engine) {
            log::warn(kTarget,
                      "DeepFilterNet model not found at {}, noise cancelling uses nnnoiseless",
                      models->deepfilternet.string());
        }
    } else {
        log::warn(kTarget, "{}", models.error().message());
        options.auto_noise_cancelling_engine = true;
    }
    options.fps = args.fps;
    options.width = size.width;
    options.height = size.height;
    options.sample_rate = kExportSampleRate;
    options.scale_divisor = 1.0f;
    options.stereo = false;
    options.limit_source_size = false;
    options.no_effects = false;
    options.hardware_decoding = true;
    options.mode = render::RendererMode::VideoAndAudio;

    runtime::CancellationToken renderer_stop;
    auto thread = ExportRendererThread::spawn(std::move(hooks.make_source), std::move(options),
                                              std::move(frame_tx), std::move(timeline_rx),
                                              renderer_stop.child_token());
    if (!thread.ok()) co_return task::TaskError::other(thread.error().message());

    namespace tr = shared::timeline::render;
    auto building =
        tr::build_render_timeline(std::make_shared<tr::FixedProjectProvider>(args.project), false);
    auto outcome = co_await std::move(building);
    if (auto* error = std::get_if<tr::RenderProjectProviderError>(&outcome))
        co_return task::TaskError::other(task::error_to_message(error->to_error()));
    auto* built = &std::get<tr::RenderTimelineAdapter>(outcome);
    const double total_time = built->duration;
    if (timeline_tx.try_send(built->timeline) != runtime::TrySend::Sent) {
        co_return task::TaskError::other(
            "Failed to send timeline to renderer: the renderer no longer receives");
    }

    const fs::path output(args.output_path);
    const fs::path temporary = export_video_temporary_path(output);
    encode::EncoderOptions encoder_options;
    encoder_options.output_path = temporary;
    encoder_options.preferred_video_encoder =
        args.preferred_video_encoder == store::VideoEncoderKind::Hardware
            ? encode::VideoEncoderKind::Hardware
            : encode::VideoEncoderKind::HardwareLegacy;
    encoder_options.video_enabled = true;
    encoder_options.fragmented = false;
    encoder_options.quality = 2;
    encoder_options.audio_codec = encode::AudioCodec::Aac;
    auto encoder = encode::create_encoder(std::move(encoder_options));
    if (!encoder.ok()) {
        remove_temporary(temporary);
        co_return task::TaskError::other(task::error_to_message(encoder.error()));
    }

    runtime::CancellationToken cancel = context->cancellation_token();
    runtime::Interval ticks(std::chrono::seconds(1));
    double time = 0.0;
    // Every way out but success removes the temporary file; the output is left as it was.
    auto fail = [&](std::string message) {
        encoder->reset();
        remove_temporary(temporary);
        return task::TaskError::other(std::move(message));
    };
    for (;;) {
        auto event =
            co_await runtime::select(cancel.on_cancelled(), ticks.on_tick(), frame_rx.on_recv());
        if (event.index() == 0) {
            log::info(kTarget, "Received cancel signal, terminating export video task...");
            auto stopping =
                stop_export_renderer(renderer_stop, std::move(timeline_tx), std::move(frame_rx));
            co_await std::move(stopping);
            Status joined = thread->join();
            encoder->reset();
            if (!joined.ok()) {
                remove_temporary(temporary);
                co_return task::TaskError::other("Failed to join renderer thread: " +
                                                 joined.error().message());
            }
            std::error_code ec;
            if (fs::exists(temporary, ec)) {
                log::info(kTarget, "Removing temporary video export path...");
                fs::remove(temporary, ec);
                Status removed = remove_output_file_result(ec);
                if (!removed.ok()) co_return task::TaskError::other(removed.error().message());
            }
            co_return task::TaskError::cancelled();
        }
        if (event.index() == 1) {
            auto posting = context->post_update(
                task::make_update(task::ExportVideoTaskUpdate::make_progress({time, total_time})));
            Status posted = co_await std::move(posting);
            if (!posted.ok()) co_return fail(task::error_to_message(posted.error()));
            log::info(kTarget, "Exporting video: {:.2f} / {:.2f} seconds", time, total_time);
            continue;
        }
        std::optional<RenderedSample> sample = std::move(std::get<2>(event));
        if (!sample) break;
        time = sample_seconds(*sample);
        Status encoded = std::holds_alternative<sample::VideoSamplePtr>(*sample)
                             ? (*encoder)->send_video_sample(
                                   std::get<sample::VideoSamplePtr>(std::move(*sample)))
                             : (*encoder)->send_audio_sample(
                                   std::get<sample::AudioSamplePtr>(std::move(*sample)));
        if (!encoded.ok()) co_return fail(task::error_to_message(encoded.error()));
    }

    Status finished = (*encoder)->finish();
    if (!finished.ok()) co_return fail(task::error_to_message(finished.error()));
    encoder->reset();
    auto stopping =
        stop_export_renderer(renderer_stop, std::move(timeline_tx), std::move(frame_rx));
    co_await std::move(stopping);
    Status joined = thread->join();
    if (!joined.ok()) {
        co_return fail("Failed to join renderer thread: " + joined.error().message());
    }
    std::error_code ec;
    fs::rename(temporary, output, ec);
    if (ec) co_return fail("Failed to move the exported video into place: " + ec.message());
    co_return task::ExportVideoTaskResult{};
}

}  // namespace velmora::tasks
