// The per-command tasks that forward a request to another actor or do a line or two of work.

#include <system_error>

#include "cli.hpp"
#include "process/main/runtime/actors/command/tasks/command.hpp"
#include "process/main/runtime/actors/command/tasks/tasks.hpp"
#include "reporting/reporting.hpp"
#include "velmora/log/log.hpp"

namespace velmora::command_actor {

using store::CommandKind;

Task<Status> run_account_logout_request(account_actor::AccountActorHandle account) {
    return account.request_account_logout();
}
Task<Status> run_account_refresh_data_request(account_actor::AccountActorHandle account) {
    return account.request_account_data_refresh();
}
Task<Status> run_account_open_login_url_request(launcher_actor::LauncherHandle launcher,
                                                std::string url) {
    return launcher.open_url_in_browser(std::move(url));
}
Task<Status> run_audio_output_devices_refresh_request(
    audio_output_detect_actor::AudioOutputDetectActorHandle detect) {
    return detect.request_audio_output_rescan();
}
Task<Status> run_permission_request(permission_actor::PermissionActorHandle permission,
                                    task::RequestPermissionsTaskArgs which) {
    return permission.run_request_permissions_task(which);
}
Task<Status> run_permissions_refresh_request(permission_actor::PermissionActorHandle permission) {
    return permission.request_permissions_refresh();
}
Task<Status> run_cancel_all_transcriptions_request(
    transcription_actor::TranscriptionActorHandle transcription) {
    return transcription.cancel_all_transcriptions();
}
Task<Status> run_capture_restart_request(local_capture_actor::LocalCaptureActorHandle capture) {
    return capture.request_capture_restart();
}
Task<Status> run_changelog_dialog_open_request(CommandSender commands) {
    store::ChangelogDialog dialog;
    dialog.since_version = std::string(cli::kVersion);
    return send_command(
        std::move(commands),
        make_command(CommandKind::make_changelog_dialog_update({std::move(dialog)})));
}
Task<Status> run_context_menu_show_request(menu_actor::MenuActorHandle menu, store::Menu items,
                                           std::uint32_t window_id) {
    return menu.show_context_menu(std::move(items), window_id);
}
Task<Status> run_menu_show_request(menu_actor::MenuActorHandle menu, std::uint32_t window_id) {
    return menu.show_window_menu(window_id);
}
Task<Status> run_focus_project_folder_request(launcher_actor::LauncherHandle launcher,
                                              std::filesystem::path project_path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(project_path, ec)) {
        log::error(kLogTarget, "Project path is not a directory: {}", project_path.string());
        co_return Status{};
    }
    auto revealing = launcher.reveal_file_in_folder(std::move(project_path));
    co_return co_await std::move(revealing);
}
Task<Status> run_open_devtools_request(window_actor::WindowActorHandle window) {
    return window.open_devtools();
}
Task<Status> run_open_projects_folder_request(launcher_actor::LauncherHandle launcher) {
    Result<std::filesystem::path> folder = project_actor::default_projects_directory();
    if (folder.ok()) {
        folder = project_actor::ensure_projects_directory(project_actor::PathService{*folder});
    }
    if (!folder.ok()) {
        log::error(kLogTarget, "Error getting projects directory: {}", folder.error().message());
        co_return Status{};
    }
    auto opening = launcher.open_folder(std::move(*folder));
    co_return co_await std::move(opening);
}
Task<Status> run_open_url_request(launcher_actor::LauncherHandle launcher, std::string url) {
    return launcher.open_url_in_browser(std::move(url));
}
Task<Status> run_playback_restart_request(playback_actor::PlaybackActorHandle playback) {
    return playback.restart_playback();
}
Task<Status> run_playback_seek_request(playback_actor::PlaybackActorHandle playback, double time) {
    return playback.seek_playback(time);
}
Task<Status> run_close_project_request(project_actor::ProjectActorHandle project,
                                       std::string project_id) {
    auto closing = project.close_project_via_actor(std::move(project_id));
    Status closed = co_await std::move(closing);
    // Logged here in full; the frame has nothing more to say.
    if (!closed.ok())
        log::error(kLogTarget, "Failed to close project: {}", closed.error().full_text());
    co_return Status{};
}
Task<Status> cancel_export_request(export_actor::ExportActorHandle exports, std::int32_t task_id,
                                   std::string event) {
    if (task_id < 0) {
        co_return Err(std::string("unable to convert task id from command to TaskRequestId"));
    }
    auto cancelling = exports.cancel_task(static_cast<task::TaskRequestId>(task_id));
    Status cancelled = co_await std::move(cancelling);
    if (!cancelled.ok()) co_return cancelled;
    reporting::send_analytics_event(event, {});
    co_return Status{};
}
Task<Status> open_export_recordings_dialog(CommandSender commands, std::string project_id) {
    store::ExportRecordingsDialog dialog;
    dialog.options.merge_audio_and_video = true;
    return send_command(
        std::move(commands),
        make_command(CommandKind::make_project_export_recordings_dialog_update({std::move(dialog)}),
                     project_scope(std::move(project_id))));
}
Task<Status> forward_scene_split_request(CommandSender commands, std::optional<store::Scope> scope,
                                         std::optional<std::uint32_t> interaction,
                                         std::int32_t position) {
    return send_command(std::move(commands),
                        make_command(CommandKind::make_project_scene_split({position}),
                                     std::move(scope), interaction));
}
Task<Status> run_transcribe_medias_request(
    transcription_actor::TranscriptionActorHandle transcription, std::string project_id,
    std::vector<std::string> medias) {
    return transcription.transcribe_project_medias(std::move(project_id), std::move(medias));
}
Task<Status> run_cancel_countdown_request(recording_actor::RecordingActorHandle recording) {
    return recording.cancel_recording_countdown();
}
Task<Status> run_recorder_countdown_start_request(recording_actor::RecordingActorHandle recording) {
    return recording.start_recording_countdown();
}
Task<Status> run_sources_prepare_request(recording_actor::RecordingActorHandle recording,
                                         std::vector<store::SourceSpec> sources) {
    return recording.prepare_sources(std::move(sources));
}
Task<Status> run_teleprompter_window_close_request(window_actor::WindowActorHandle window) {
    return window.close_teleprompter_window();
}
Task<Status> run_teleprompter_transparency_request(window_actor::WindowActorHandle window,
                                                   CommandSender commands,
                                                   std::optional<double> transparency) {
    auto setting = window.set_teleprompter_transparency(transparency);
    Status set = co_await std::move(setting);
    if (!set.ok()) co_return set;
    auto sending = send_command(
        std::move(commands),
        make_command(CommandKind::make_settings_teleprompter_transparency_update({transparency})));
    co_return co_await std::move(sending);
}
Task<Status> restart_playback_after_quality_update(playback_actor::PlaybackActorHandle playback) {
    return playback.restart_playback();
}
Task<Status> update_countdown_sound_after_settings_update(
    sound_effect_actor::SoundEffectActorHandle sound_effect,
    std::optional<store::CountdownSound> sound) {
    return sound_effect.set_countdown_sound(sound);
}
Task<Status> record_latest_project_sources_configs(CommandSender commands, std::string project_id) {
    return send_command(
        std::move(commands),
        make_command(CommandKind::make_app_activity_latest_project_sources_configs_update(
            {std::move(project_id)})));
}

Task<Status> run_redo_request(std::shared_ptr<store::StoreManager> store_manager,
                              std::string project_id) {
    auto redoing = store_manager->redo_project(std::move(project_id));
    co_return co_await std::move(redoing);
}

}  // namespace velmora::command_actor
