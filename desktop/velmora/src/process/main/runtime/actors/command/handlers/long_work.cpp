// Export, import and transcription requests: cancels of running tasks, the timeline-export
// dialog, and the transcription actor's requests.

#include "process/main/runtime/actors/command/handlers/handlers.hpp"
#include "process/main/runtime/actors/command/tasks/command.hpp"
#include "reporting/reporting.hpp"
#include "velmora/log/log.hpp"

namespace velmora::command_actor {

namespace {

Task<Status> cancel_then_report(CancelTask cancel, std::int32_t task_id,
                                std::string_view conversion_error, std::string event) {
    if (task_id < 0) co_return Err(std::string(conversion_error));
    if (!cancel) co_return Err(std::string("Task cancelling is not available"));
    auto cancelling = cancel(static_cast<task::TaskRequestId>(task_id));
    Status cancelled = co_await std::move(cancelling);
    if (!cancelled.ok()) co_return cancelled;
    reporting::send_analytics_event(event, {});
    co_return Status{};
}

}  // namespace

Task<Status> handle_project_export_video_cancel_request(std::int32_t task_id,
                                                        export_actor::ExportActorHandle exports) {
    CancelTask cancel = [exports](task::TaskRequestId id) { return exports.cancel_task(id); };
    return cancel_then_report(std::move(cancel), task_id,
                              "unable to convert task id from command to TaskRequestId",
                              "project.export_video.canceled");
}

Task<Status> handle_media_import_cancel_request(std::int32_t task_id, CancelTask cancel) {
    return cancel_then_report(std::move(cancel), task_id,
                              "Failed to convert task id to u64 for media import cancel command",
                              "media.import.canceled");
}

Task<Status> handle_project_export_timeline_dialog_open_request(std::string project_id,
                                                                CommandSender commands) {
    store::ExportTimelineDialog dialog;
    dialog.export_layouts = true;
    dialog.format = store::ExportTimelineFormat::DaVinciXML;
    return send_command(
        std::move(commands),
        make_command(store::CommandKind::make_project_export_timeline_dialog_update({dialog}),
                     project_scope(std::move(project_id))));
}

Task<Status> handle_cancel_transcriptions_request(
    std::string project_id, std::vector<std::string> medias,
    transcription_actor::TranscriptionActorHandle transcription) {
    return transcription.cancel_transcriptions(std::move(project_id), std::move(medias));
}

Task<Status> handle_project_transcribe_pending_medias_request(
    std::string project_id, store::StoreView store,
    transcription_actor::TranscriptionActorHandle transcription) {
    auto reading = store::read_store(std::move(store), [](const store::Store& s) {
        return s.root.settings.transcribe_clips_automatically;
    });
    const bool automatic = co_await std::move(reading);
    if (!automatic) {
        log::info(kLogTarget,
                  "Transcription of pending medias skipped - automatic transcription is disabled "
                  "in settings");
        co_return Status{};
    }
    auto sending = transcription.transcribe_pending_medias(std::move(project_id));
    co_return co_await std::move(sending);
}

}  // namespace velmora::command_actor
