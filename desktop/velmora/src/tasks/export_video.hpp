#pragma once

// The "export_video" task: a project rendered frame by frame with its audio and encoded into one
// MP4 file. A thread named "renderer" owns the renderer and delivers samples in time order over
// a channel of two; the task encodes them, reports progress once a second and reacts to a
// cancel. The encoder writes a dot-named file beside the output that replaces it only once
// the file is complete, so an existing file is never lost and no half file is left.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

#include "velmora/base/result.hpp"
#include "velmora/render/renderer.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/sample/sample.hpp"
#include "velmora/task/executor.hpp"

namespace velmora::tasks {

// One message of the renderer thread: a video frame or a chunk of mono audio.
using RenderedSample = std::variant<sample::VideoSamplePtr, sample::AudioSamplePtr>;

inline constexpr std::size_t kExportFrameCapacity = 2;
inline constexpr std::uint32_t kExportSampleRate = 48000;

// The renderer as the export thread drives it: the two positions and the two render calls.
class ExportSampleSource {
public:
    virtual ~ExportSampleSource() = default;
    virtual void set_timeline(render::RenderTimeline timeline) = 0;
    virtual double video_time() const = 0;  // next frame index / fps
    virtual double audio_time() const = 0;  // next sample index / sample rate
    // Nothing once the video has ended.
    virtual runtime::Task<Result<std::optional<sample::VideoSamplePtr>>> next_video() = 0;
    // Nothing once the audio has ended.
    virtual Result<std::optional<sample::AudioSamplePtr>> next_audio() = 0;
};
using ExportSourceFactory =
    std::function<Result<std::unique_ptr<ExportSampleSource>>(const render::RendererOptions&)>;

// The real renderer (create_renderer).
ExportSourceFactory renderer_export_source();

// The next sample: the kind that is behind goes first, ties to video; the other kind when one
// has ended; nothing when both have.
runtime::Task<Result<std::optional<RenderedSample>>> next_rendered_sample(
    ExportSampleSource& source);

// The thread's body: creates the source, waits for the one timeline, then sends samples until
// the stream is over or `stop` is cancelled. A closed frame channel is an error.
runtime::Task<Status> run_export_renderer(ExportSourceFactory factory,
                                          render::RendererOptions options,
                                          runtime::Sender<RenderedSample> frames,
                                          runtime::Receiver<render::RenderTimeline> timeline,
                                          runtime::CancellationToken stop);

// The thread: a run time of its own (one worker) driving `run_export_renderer`. Its outcome is the
// join's: an error marks an abnormal end (logged at error level as "Failed to run renderer…").
class ExportRendererThread {
public:
    static Result<ExportRendererThread> spawn(ExportSourceFactory factory,
                                              render::RendererOptions options,
                                              runtime::Sender<RenderedSample> frames,
                                              runtime::Receiver<render::RenderTimeline> timeline,
                                              runtime::CancellationToken stop);
    ExportRendererThread(ExportRendererThread&&) = default;
    ExportRendererThread& operator=(ExportRendererThread&&) = default;
    ~ExportRendererThread();
    // Waits for the thread; an error when it ended abnormally.
    Status join();

private:
    ExportRendererThread() = default;
    std::thread thread_;
    std::shared_ptr<Status> outcome_;
};

// The way out of the render loop, in this order: cancels the renderer's token, drops the
// export's input sender (closing the renderer's input), then receives and drops every output
// item until the renderer thread has let go of its sender. Never fails.
template <typename Output, typename Input>
runtime::Task<void> drain_export_channel(runtime::CancellationToken token,
                                         runtime::Receiver<Output> output,
                                         runtime::Sender<Input> input) {
    token.cancel();
    input.reset();
    for (;;) {
        auto receiving = output.recv();
        std::optional<Output> next = co_await std::move(receiving);
        if (!next) break;
    }
    output.reset();
}

// The outcome of removing the output after a cancel: "Failed to remove output file: <text>".
Status remove_output_file_result(std::error_code outcome);

// Cancels the renderer's token, drops the timeline sender, and drains the frame channel until
// the renderer thread lets go of it (`drain_export_channel`).
runtime::Task<void> stop_export_renderer(runtime::CancellationToken stop,
                                         runtime::Sender<render::RenderTimeline> timeline,
                                         runtime::Receiver<RenderedSample> frames);

struct ExportVideoSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// The render target times the multiplier, rounded half away from zero and saturated into u32
// (NaN gives 0). Odd results stay odd.
ExportVideoSize export_video_output_size(const store::RenderTarget& target, double multiplier);
// "Exporting video with resolution: WxH (render target: WxH - multiplier: M) (fps: F)".
std::string export_video_resolution_line(const store::RenderTarget& target, double multiplier,
                                         std::uint32_t fps);

// The dot-named file the encoder writes beside `output` (same extension).
std::filesystem::path export_video_temporary_path(const std::filesystem::path& output);

struct ExportVideoHooks {
    ExportSourceFactory make_source = renderer_export_source();
};

runtime::Task<task::ExecutorOutcome<task::ExportVideoTaskResult>> run_export_video_task(
    const task::ExportVideoTaskArgs& args, task::TaskContextPtr context,
    ExportVideoHooks hooks = {});

}  // namespace velmora::tasks
