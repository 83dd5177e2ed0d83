#pragma once

// What the export tests share: one run time, a task context that keeps its updates, and a
// scripted renderer that follows the renderer's positions without drawing anything.

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "../task_context.hpp"
#include "tasks/export_video.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/sample/testing.hpp"
#include "velmora/task/executor.hpp"

namespace velmora::tasks::export_test {

using test_support::RecordingContext;

inline runtime::Runtime& rt() {
    static runtime::Runtime r({.worker_threads = 2});
    return r;
}

// A timeline of `duration` seconds rendered as tiny grey frames and silent mono chunks, with the
// renderer's end rules: frames while index / fps < duration; audio up to round(duration × rate)
// samples in chunks of at most 1024.
class ScriptedSource final : public ExportSampleSource {
public:
    ScriptedSource(double duration, std::uint32_t fps, std::uint32_t width = 16,
                   std::uint32_t height = 16)
        : duration_(duration), fps_(fps), width_(width), height_(height) {}
    void set_timeline(render::RenderTimeline) override {}
    double video_time() const override { return double(frame_) / fps_; }
    double audio_time() const override { return double(position_) / kExportSampleRate; }
    runtime::Task<Result<std::optional<sample::VideoSamplePtr>>> next_video() override {
        if (double(frame_) / fps_ >= duration_) co_return std::optional<sample::VideoSamplePtr>{};
        auto frame = sample::test::grey_nv12_frame(width_, height_,
                                                   {std::int64_t(frame_), std::int32_t(fps_)});
        ++frame_;
        co_return std::optional<sample::VideoSamplePtr>(std::move(frame));
    }
    Result<std::optional<sample::AudioSamplePtr>> next_audio() override {
        const auto target = std::uint64_t(std::llround(duration_ * kExportSampleRate));
        if (double(position_) / kExportSampleRate >= duration_ || position_ >= target) {
            return std::optional<sample::AudioSamplePtr>{};
        }
        const auto end = std::min<std::uint64_t>(target, position_ + 1024);
        auto chunk =
            sample::test::sine_chunk(kExportSampleRate, sample::mono_layout(),
                                     std::int64_t(position_), std::uint32_t(end - position_), 0.0f);
        position_ = end;
        return std::optional<sample::AudioSamplePtr>(std::move(chunk));
    }

private:
    double duration_;
    std::uint32_t fps_, width_, height_;
    std::uint64_t frame_ = 0;
    std::uint64_t position_ = 0;
};

inline ExportSourceFactory scripted(double duration, std::uint32_t width = 16,
                                    std::uint32_t height = 16) {
    return
        [=](const render::RendererOptions& options) -> Result<std::unique_ptr<ExportSampleSource>> {
            return std::unique_ptr<ExportSampleSource>(
                std::make_unique<ScriptedSource>(duration, options.fps, width, height));
        };
}

}  // namespace velmora::tasks::export_test
