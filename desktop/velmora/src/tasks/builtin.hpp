#pragma once

// The executors of the four small task kinds (permission checks, thumbnails, waveforms, disk
// statistics), and the two helpers that long-running executors start beside their work: the
// progress forwarder and the cancellation watcher.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "velmora/base/result.hpp"
#include "velmora/disk_stats/disk_stats.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/task/executor.hpp"

namespace velmora::tasks {

// The three access checks of capture; each answers granted or not and never fails.
struct CapturePermissions {
    bool (*camera)();
    bool (*microphone)();
    bool (*screen)();
};
// The checks of this system.
CapturePermissions system_capture_permissions();

// The disk-space query, one path at a time.
using DiskSpaceQuery = std::function<Result<disk_stats::DiskSpace>(const std::filesystem::path&)>;

// There is no accessibility check: `accessibility` is always true.
task::CheckPermissionsTaskResult check_permissions(const CapturePermissions& checks);
// Every path in order; the first failure drops what was gathered and queries no further path.
// The failure's text keeps the system's error: "Failed to get disk space information: <error>".
Result<task::ReadDiskStatsTaskResult> read_disk_stats(const task::ReadDiskStatsTaskArgs& args,
                                                      const DiskSpaceQuery& query);

runtime::Task<task::ExecutorOutcome<task::CheckPermissionsTaskResult>> execute_check_permissions(
    const task::CheckPermissionsTaskArgs& args, task::TaskContextPtr context);
runtime::Task<task::ExecutorOutcome<task::ComputeThumbnailTaskResult>> execute_compute_thumbnail(
    const task::ComputeThumbnailTaskArgs& args, task::TaskContextPtr context);
runtime::Task<task::ExecutorOutcome<task::ComputeWaveformTaskResult>> execute_compute_waveform(
    const task::ComputeWaveformTaskArgs& args, task::TaskContextPtr context);
runtime::Task<task::ExecutorOutcome<task::ReadDiskStatsTaskResult>> execute_read_disk_stats(
    const task::ReadDiskStatsTaskArgs& args, task::TaskContextPtr context);

// Turns one progress value of a long-running executor into its kind's update.
using ProgressUpdate = std::function<task::TaskUpdatePtr(float progress)>;
// export_recordings: `percentage` = base + p / count, in f64 (base: group index / groups).
ProgressUpdate export_recordings_progress(double base, std::uint64_t count);
ProgressUpdate recover_media_progress();
ProgressUpdate transcribe_media_progress();

// Posts one update per value received, each post ended before the next value is taken (a
// failed post is dropped). A receiver that fell behind goes on with the oldest value still
// held; the forwarder ends when the channel closes.
runtime::Task<void> forward_progress(task::TaskContextPtr context,
                                     runtime::BroadcastReceiver<float> progress,
                                     ProgressUpdate make_update);

// Sets `abort` once the request is cancelled (the transcription checks it to stop early).
runtime::Task<void> watch_cancellation(runtime::CancellationToken token,
                                       std::shared_ptr<std::atomic<bool>> abort);

}  // namespace velmora::tasks
