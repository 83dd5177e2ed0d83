#include "tasks/executor_table.hpp"

#include <vector>

#include "service/services/task_worker.hpp"
#include "tasks/builtin.hpp"
#include "tasks/dev_export_render_timeline.hpp"
#include "tasks/export_recordings.hpp"
#include "tasks/export_timeline.hpp"
#include "tasks/export_video.hpp"
#include "tasks/import_media.hpp"
#include "tasks/recover_media.hpp"
#include "tasks/request_permissions.hpp"
#include "tasks/source_thumbnail.hpp"
#include "tasks/transcribe_media/transcribe_media.hpp"

namespace velmora::tasks {

namespace {

template <typename A, typename R, typename E>
task::ExecutorEntry entry(E executor, bool dev_flag = false) {
    return task::make_executor_entry<A, R>(task::PayloadTraits<A>::kind, executor, true, dev_flag);
}

// The video export renders on threads of the worker process: no other context will do.
runtime::Task<task::ExecutorOutcome<task::ExportVideoTaskResult>> execute_export_video(
    const task::ExportVideoTaskArgs& args, task::TaskContextPtr context) {
    if (!context || !service::is_task_worker_context(*context)) {
        co_return task::TaskError::other("Invalid context type");
    }
    auto running = run_export_video_task(args, std::move(context));
    co_return co_await std::move(running);
}

}  // namespace

std::span<const task::ExecutorEntry> executor_table() {
    using namespace task;
    static const std::vector<ExecutorEntry> table = {
        entry<ExportVideoTaskArgs, ExportVideoTaskResult>(execute_export_video),
        entry<CheckPermissionsTaskArgs, CheckPermissionsTaskResult>(execute_check_permissions),
        entry<RequestPermissionsTaskArgs, RequestPermissionsTaskResult>(
            run_permission_request_task),
        entry<ComputeWaveformTaskArgs, ComputeWaveformTaskResult>(execute_compute_waveform),
        entry<ComputeThumbnailTaskArgs, ComputeThumbnailTaskResult>(execute_compute_thumbnail),
        entry<RecoverMediaTaskArgs, RecoverMediaTaskResult>(
            static_cast<runtime::Task<ExecutorOutcome<RecoverMediaTaskResult>> (*)(
                const RecoverMediaTaskArgs&, TaskContextPtr)>(run_recover_media_task)),
        entry<ExportTimelineTaskArgs, ExportTimelineTaskResult>(run_export_timeline_task),
        entry<ExportRecordingsTaskArgs, ExportRecordingsTaskResult>(run_export_recordings_task),
        entry<SourceThumbnailTaskArgs, SourceThumbnailTaskResult>(run_source_thumbnail_task),
        entry<TranscribeMediaTaskArgs, TranscribeMediaTaskResult>(execute_transcribe_media_task),
        entry<DevExportRenderTimelineTaskArgs, DevExportRenderTimelineTaskResult>(
            run_dev_export_render_timeline_task, true),
        entry<ReadDiskStatsTaskArgs, ReadDiskStatsTaskResult>(execute_read_disk_stats),
        entry<ImportMediaTaskArgs, ImportMediaTaskResult>(run_import_media_task),
    };
    return table;
}

const task::ExecutorEntry* find_executor(std::string_view kind) {
    return task::find_executor(executor_table(), kind);
}

bool supports_task_kind(std::string_view kind) {
    return find_executor(kind) != nullptr;
}

}  // namespace velmora::tasks
