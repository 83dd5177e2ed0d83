#include "tasks/builtin.hpp"

#include "velmora/capture/sources.hpp"
#include "velmora/log/log.hpp"
#include "velmora/task/model.hpp"
#include "velmora/thumbnail/thumbnail.hpp"
#include "velmora/waveform/waveform.hpp"

namespace velmora::tasks {

namespace {

constexpr std::string_view kTranscribeTarget = "velmora::tasks::transcribe_media";

// Only the top message of a failure becomes the task's outcome.
task::TaskError other_error(Error error) {
    return task::TaskError::other(task::error_to_message(std::move(error)));
}

}  // namespace

CapturePermissions system_capture_permissions() {
    return {capture::check_camera_permission, capture::check_microphone_permission,
            capture::check_screen_capture_permission};
}

task::CheckPermissionsTaskResult check_permissions(const CapturePermissions& checks) {
    task::CheckPermissionsTaskResult result;
    result.camera = checks.camera();
    result.microphone = checks.microphone();
    result.screen = checks.screen();
    result.accessibility = true;
    return result;
}

Result<task::ReadDiskStatsTaskResult> read_disk_stats(const task::ReadDiskStatsTaskArgs& args,
                                                      const DiskSpaceQuery& query) {
    task::ReadDiskStatsTaskResult result;
    for (const auto& path : args.paths) {
        auto space = query(std::filesystem::path(path));
        if (!space.ok()) {
            Error error = std::move(space).error();
            if (error.cause() == nullptr) return Err(std::move(error));
            return Err(error.message() + ": " + error.cause()->message());
        }
        result.entries.push_back({path, space->total_bytes, space->free_bytes});
    }
    return result;
}

runtime::Task<task::ExecutorOutcome<task::CheckPermissionsTaskResult>> execute_check_permissions(
    const task::CheckPermissionsTaskArgs&, task::TaskContextPtr) {
    co_return check_permissions(system_capture_permissions());
}

runtime::Task<task::ExecutorOutcome<task::ComputeThumbnailTaskResult>> execute_compute_thumbnail(
    const task::ComputeThumbnailTaskArgs& args, task::TaskContextPtr) {
    thumbnail::ThumbnailOptions options;
    options.path = args.path;
    options.time = args.time;
    options.max_width = 400;
    options.max_height = 400;
    auto built = thumbnail::build_thumbnail(options);
    if (!built.ok()) co_return other_error(std::move(built).error());
    co_return task::ComputeThumbnailTaskResult{std::move(*built)};
}

runtime::Task<task::ExecutorOutcome<task::ComputeWaveformTaskResult>> execute_compute_waveform(
    const task::ComputeWaveformTaskArgs& args, task::TaskContextPtr) {
    auto built = waveform::build_waveform(args.path, args.pps);
    if (!built.ok()) co_return other_error(std::move(built).error());
    co_return task::ComputeWaveformTaskResult{std::move(*built)};
}

runtime::Task<task::ExecutorOutcome<task::ReadDiskStatsTaskResult>> execute_read_disk_stats(
    const task::ReadDiskStatsTaskArgs& args, task::TaskContextPtr) {
    auto stats = read_disk_stats(args, disk_stats::read_disk_space);
    if (!stats.ok()) co_return other_error(std::move(stats).error());
    co_return std::move(*stats);
}

ProgressUpdate export_recordings_progress(double base, std::uint64_t count) {
    return [base, count](float p) {
        double share = base + static_cast<double>(p) / static_cast<double>(count);
        return task::make_update(task::ExportRecordingsTaskUpdate::make_progress({share}));
    };
}

ProgressUpdate recover_media_progress() {
    return
        [](float p) { return task::make_update(task::RecoverMediaTaskUpdate::make_progress(p)); };
}

ProgressUpdate transcribe_media_progress() {
    return [](float p) {
        return task::make_update(task::TranscribeMediaTaskUpdate::make_progress({p}));
    };
}

runtime::Task<void> forward_progress(task::TaskContextPtr context,
                                     runtime::BroadcastReceiver<float> progress,
                                     ProgressUpdate make_update) {
    for (;;) {
        auto next = co_await progress.recv();
        if (std::holds_alternative<runtime::Closed>(next)) break;
        // Fell behind: the next receive yields the oldest value still held.
        if (std::holds_alternative<runtime::Lagged>(next)) continue;
        Status posted = co_await context->post_update(make_update(std::get<float>(next)));
        (void)posted;  // progress is best effort
    }
}

runtime::Task<void> watch_cancellation(runtime::CancellationToken token,
                                       std::shared_ptr<std::atomic<bool>> abort) {
    co_await token.cancelled();
    if (token.is_cancelled()) {
        log::info(kTranscribeTarget, "Transcribe media task cancelled, updating abort atomic");
        abort->store(true);
    }
}

}  // namespace velmora::tasks
