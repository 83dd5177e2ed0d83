#pragma once
// The per-command tasks: each runs one request's slow or interactive half and ends. The frame
// (`spawn_command_task`) starts one detached and logs its failure; nothing comes back to the
// actor.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/main/runtime/actors/command/context.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::command_actor {

using runtime::Task;

// Starts the handler as a detached task on the context's executor. A failure is logged as
// "Failed to dispatch command: <message>" (the message alone) and goes nowhere else.
void spawn_command_task(const CommandHandlerContext& context, Task<Status> handler);
// The frame itself, for tests that await one task.
Task<void> run_command_task_frame(Task<Status> handler, std::shared_ptr<CommandHooks> hooks);

// -- Forwarding rows: one request on another actor, or a line or two of work.
Task<Status> run_account_logout_request(account_actor::AccountActorHandle account);
Task<Status> run_account_refresh_data_request(account_actor::AccountActorHandle account);
Task<Status> run_account_open_login_url_request(launcher_actor::LauncherHandle launcher,
                                                std::string url);
Task<Status> run_audio_output_devices_refresh_request(
    audio_output_detect_actor::AudioOutputDetectActorHandle detect);
Task<Status> run_permission_request(permission_actor::PermissionActorHandle permission,
                                    task::RequestPermissionsTaskArgs which);
Task<Status> run_permissions_refresh_request(permission_actor::PermissionActorHandle permission);
Task<Status> run_cancel_all_transcriptions_request(
    transcription_actor::TranscriptionActorHandle transcription);
Task<Status> run_capture_restart_request(local_capture_actor::LocalCaptureActorHandle capture);
Task<Status> run_changelog_dialog_open_request(CommandSender commands);
Task<Status> run_context_menu_show_request(menu_actor::MenuActorHandle menu, store::Menu items,
                                           std::uint32_t window_id);
Task<Status> run_menu_show_request(menu_actor::MenuActorHandle menu, std::uint32_t window_id);
Task<Status> run_focus_project_folder_request(launcher_actor::LauncherHandle launcher,
                                              std::filesystem::path project_path);
Task<Status> run_open_devtools_request(window_actor::WindowActorHandle window);
Task<Status> run_open_projects_folder_request(launcher_actor::LauncherHandle launcher);
Task<Status> run_open_url_request(launcher_actor::LauncherHandle launcher, std::string url);
Task<Status> run_playback_restart_request(playback_actor::PlaybackActorHandle playback);
Task<Status> run_playback_seek_request(playback_actor::PlaybackActorHandle playback, double time);
Task<Status> run_close_project_request(project_actor::ProjectActorHandle project,
                                       std::string project_id);
// The timeline and recordings exports' cancel rows; `event` is sent once the task is cancelled.
Task<Status> cancel_export_request(export_actor::ExportActorHandle exports, std::int32_t task_id,
                                   std::string event);
Task<Status> open_export_recordings_dialog(CommandSender commands, std::string project_id);
Task<Status> forward_scene_split_request(CommandSender commands, std::optional<store::Scope> scope,
                                         std::optional<std::uint32_t> interaction,
                                         std::int32_t position);
Task<Status> run_transcribe_medias_request(
    transcription_actor::TranscriptionActorHandle transcription, std::string project_id,
    std::vector<std::string> medias);
Task<Status> run_cancel_countdown_request(recording_actor::RecordingActorHandle recording);
Task<Status> run_recorder_countdown_start_request(recording_actor::RecordingActorHandle recording);
Task<Status> run_sources_prepare_request(recording_actor::RecordingActorHandle recording,
                                         std::vector<store::SourceSpec> sources);
Task<Status> run_teleprompter_window_close_request(window_actor::WindowActorHandle window);
// After the store step.
Task<Status> run_teleprompter_transparency_request(window_actor::WindowActorHandle window,
                                                   CommandSender commands,
                                                   std::optional<double> transparency);
Task<Status> restart_playback_after_quality_update(playback_actor::PlaybackActorHandle playback);
Task<Status> update_countdown_sound_after_settings_update(
    sound_effect_actor::SoundEffectActorHandle sound_effect,
    std::optional<store::CountdownSound> sound);
Task<Status> record_latest_project_sources_configs(CommandSender commands, std::string project_id);

// -- Redo.
Task<Status> run_redo_request(std::shared_ptr<store::StoreManager> store_manager,
                              std::string project_id);

// -- Recording start.
Task<Status> run_start_recording_request(store::StoreView store,
                                         project_actor::ProjectActorHandle project,
                                         recording_actor::RecordingActorHandle recording,
                                         CommandSender commands, runtime::Clock& clock,
                                         store::Stamps& stamps);

// -- Exports. `videos_dir` is the user's Videos folder, looked up by the caller.
struct ExportHandles {
    store::StoreView store;
    dialog_actor::DialogActorHandle dialog;
    export_actor::ExportActorHandle exports;
};
Task<Status> run_export_video_request(std::string project_id, ExportHandles handles,
                                      double resolution_multiplier, std::uint32_t fps);
Task<Status> run_export_recordings_request(std::string project_id, ExportHandles handles,
                                           store::ExportRecordingsOptions options);
Task<Status> run_export_timeline_request(std::string project_id, ExportHandles handles,
                                         store::ExportTimelineOptions options);
Task<Status> run_dev_render_timeline_export_request(std::string project_id, ExportHandles handles);
// `XDG_VIDEOS_DIR` of the user's `user-dirs.dirs`, else the home directory;
// "Failed to obtain the default video directory for the current user." without a home.
Result<std::filesystem::path> user_videos_directory();

// -- Media import.
Task<Status> handle_media_import_request(std::string project_id,
                                         std::optional<std::string> file_path,
                                         std::optional<std::string> into_scene,
                                         bool add_to_timeline,
                                         dialog_actor::DialogActorHandle dialog,
                                         StartMediaImport start_media_import);

// -- Active tool.
Task<Status> run_project_active_tool_update_request(store::StoreView store,
                                                    store::ActiveProjectTool tool,
                                                    CommandSender commands, runtime::Clock& clock);

// -- Confirmed deletions.
Task<Status> run_scene_delete_request(std::string project_id, std::string scene_id,
                                      std::optional<store::Scope> scope,
                                      std::optional<std::uint32_t> interaction,
                                      store::StoreView store,
                                      dialog_actor::DialogActorHandle dialog,
                                      CommandSender commands);
Task<Status> run_take_delete_request(std::optional<store::Scope> scope,
                                     bool close_take_preview_dialog,
                                     std::optional<std::uint32_t> interaction,
                                     dialog_actor::DialogActorHandle dialog,
                                     CommandSender commands);
Task<Status> run_project_contents_delete_request(std::string project_id, bool delete_medias,
                                                 bool delete_takes,
                                                 dialog_actor::DialogActorHandle dialog,
                                                 project_actor::ProjectActorHandle project,
                                                 CommandSender commands);
Task<Status> run_project_delete_request(std::optional<std::string> project_id,
                                        std::optional<std::string> project_path,
                                        dialog_actor::DialogActorHandle dialog,
                                        project_actor::ProjectActorHandle project);
// The dialogs' texts, for tests and tools.
app::MessageDialogParams scene_delete_dialog();
app::MessageDialogParams take_delete_dialog();
Result<app::MessageDialogParams> contents_delete_dialog(bool delete_medias, bool delete_takes);
app::MessageDialogParams project_delete_dialog();

// -- Background kind.
Task<Status> run_background_main_kind_request(std::string project_id,
                                              store::BackgroundKindUpdate update,
                                              std::optional<std::uint32_t> interaction,
                                              store::StoreView store, CommandSender commands);

// -- Feedback report.
Task<Status> run_feedback_send_request(store::StoreView store,
                                       account_actor::AccountActorHandle account);

}  // namespace velmora::command_actor
