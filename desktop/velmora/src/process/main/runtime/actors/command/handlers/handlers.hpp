#pragma once
// The request handlers of the main process: one detached task per request command, started by
// the pre-store (or post-store) effect handler with its own copies of what it needs. A handler
// talks to other actors through their handles and changes the store only by sending follow-up
// commands on the command channel (undo alone replays recorded patches). Its failure ends it and
// is logged once by the task frame ("Failed to dispatch command: ").

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/main/runtime/actors/command/context.hpp"
#include "process/main/runtime/helpers/screen_picker/screen_picker.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::command_actor {

using runtime::Task;

// -- Projects.
inline constexpr runtime::Duration kProjectRegistrationTimeout = std::chrono::seconds(3);

// What a project handler holds besides its request's fields.
struct ProjectRequestHandles {
    project_actor::ProjectActorHandle project;
    std::shared_ptr<store::StoreManager> store_manager;
    media_actor::MediaActorHandle media;
    CommandSender commands;
    runtime::Clock* clock = &runtime::steady_clock();
};

Task<Status> handle_project_create_request(std::optional<std::string> template_name,
                                           std::optional<store::NewProjectIntent> intent,
                                           ProjectRequestHandles handles);
Task<Status> handle_project_open_request(std::string project_path,
                                         std::optional<std::string> template_name,
                                         bool create_if_not_exist, ProjectRequestHandles handles);
Task<Status> handle_project_duplicate_request(std::optional<std::string> project_path,
                                              std::optional<std::string> project_id,
                                              ProjectRequestHandles handles);
Task<Status> handle_project_rename_request(std::optional<std::string> project_path,
                                           std::optional<std::string> project_id,
                                           std::string new_name, ProjectRequestHandles handles);
// Waits (3 s) until the store holds the project, then asks for the automatic source bindings
// to be refreshed and for the project's medias to be resolved.
Task<Status> prepare_project(project_actor::OpenedProject project, ProjectRequestHandles handles);

// -- Undo.
// The approval step of an undo: undo never waits for the user.
Task<Status> approve_undo_immediately();
Task<Status> handle_undo_request(std::string project_id,
                                 std::shared_ptr<store::StoreManager> store_manager);

// -- Exit, recent projects and scene merge.
Task<Status> handle_exit_request(project_actor::ProjectActorHandle project,
                                 window_actor::WindowActorHandle window);
Task<Status> handle_recent_projects_refresh_request(project_actor::ProjectActorHandle project);
Task<Status> handle_project_scene_merge_with_previous_request(
    std::optional<store::Scope> scope, std::optional<std::uint32_t> interaction,
    CommandSender commands);

// -- Recorder window and sources.
inline constexpr runtime::Duration kSourceBindingTimeout = std::chrono::seconds(2);

// What the recorder window is sized by: whether the target records the screen (and then
// whether its scene has a script), and which preview it shows.
enum class RecorderPreview { Camera, Microphone, None };
struct RecorderLayout {
    std::optional<bool> screen_script;
    RecorderPreview preview = RecorderPreview::None;
    friend bool operator==(const RecorderLayout&, const RecorderLayout&) = default;
};
// Slot ids of the target that the project lacks are skipped; a project that is not open gives
// no screen and no preview.
RecorderLayout recorder_layout(const store::Root& root, const store::RecorderTarget& target);
window_actor::RecorderWindowLayout recorder_window_layout(const RecorderLayout& layout);
app::MessageDialogParams recording_in_progress_dialog();

struct RecorderHandles {
    store::StoreView store;
    window_actor::WindowActorHandle window;
    recording_actor::RecordingActorHandle recording;
    dialog_actor::DialogActorHandle dialog;
    CommandSender commands;
    runtime::Clock* clock = &runtime::steady_clock();
};
Task<Status> handle_recorder_open_request(store::RecorderTarget target, bool start_countdown,
                                          RecorderHandles handles);
Task<Status> handle_recorder_close_request(bool focus_window, RecorderHandles handles);
Task<Status> handle_teleprompter_window_open_request(window_actor::WindowActorHandle window);
Task<Status> handle_sources_update(CommandSender commands);

// -- Recording control.
inline constexpr runtime::Duration kRecorderIdleTimeout = std::chrono::seconds(3);

// What the stop handler holds: the store, the recording actor, the command channel, the clock
// of its idle wait and the wall clock of the take's end.
struct RecordingControlHandles {
    store::StoreView store;
    recording_actor::RecordingActorHandle recording;
    CommandSender commands;
    runtime::Clock* clock = &runtime::steady_clock();
    store::Stamps* stamps = &store::system_stamps();
};
// Queues the stop, unsets the active take, writes its end time, opens the preview dialog when
// asked, and with `close_recorder` waits (3 s) for the recorder to be idle before asking for
// the recorder to close.
Task<Status> handle_recorder_stop_recording_request(bool close_recorder, bool show_preview,
                                                    RecordingControlHandles handles);
Task<Status> handle_recorder_pause_recording_request(
    recording_actor::RecordingActorHandle recording);
Task<Status> handle_recorder_resume_recording_request(
    recording_actor::RecordingActorHandle recording);
Task<Status> handle_recorder_countdown_skip_request(
    recording_actor::RecordingActorHandle recording);
// Sets the sound of later countdowns and plays it once (nothing when none is chosen).
Task<Status> handle_settings_countdown_sound_update(
    std::optional<store::CountdownSound> sound,
    sound_effect_actor::SoundEffectActorHandle sound_effect);

// -- Screen zoom hints.
Task<Status> handle_project_timeline_screen_zoom_hints_request(
    std::string project_id, std::optional<store::TimelineRange> range,
    std::optional<std::uint32_t> interaction, store::StoreView store, CommandSender commands);

// -- Automatic source bindings.
// Binds the unbound source slots of every open project to present devices: one
// `project.source.binding.batch_update` per project that gets any; a failed send ends it.
Task<Status> handle_sources_refresh_auto_bindings_request(store::StoreView store,
                                                          CommandSender commands);

// -- Screen-picker region.
Task<Status> handle_project_source_select_region_with_screen_picker_request(
    std::string project_id, std::string project_source_id, window_actor::WindowActorHandle window,
    store::StoreView store, CommandSender commands, main_runtime::ScreenPickerProgram program);

// -- Permission, sign-in, deep-link, folder and update requests.
Task<Status> handle_screen_permission_request(permission_actor::PermissionActorHandle permission);
Task<Status> handle_microphone_permission_request(
    permission_actor::PermissionActorHandle permission);
Task<Status> handle_account_authorize_request(account_actor::AccountActorHandle account,
                                              std::string token);
Task<Status> handle_deep_link_open_request(deep_link_actor::DeepLinkActorHandle deep_link,
                                           std::string url);
Task<Status> handle_open_folder_request(launcher_actor::LauncherHandle launcher, std::string path);
Task<Status> handle_open_file_in_folder_request(launcher_actor::LauncherHandle launcher,
                                                std::string path);
Task<Status> handle_check_for_updates_request(update_actor::UpdateActorHandle update);
Task<Status> handle_update_request(update_actor::UpdateActorHandle update);

// -- Feedback attachments.
inline constexpr std::uintmax_t kMaxAttachmentSize = 200ull * 1024 * 1024;
app::MessageDialogParams attachment_too_large_dialog();
Task<Status> handle_feedback_reporting_attachment_add_request(
    dialog_actor::DialogActorHandle dialog, CommandSender commands);

// -- Export, import and transcription.
Task<Status> handle_project_export_video_cancel_request(std::int32_t task_id,
                                                        export_actor::ExportActorHandle exports);
Task<Status> handle_media_import_cancel_request(std::int32_t task_id, CancelTask cancel);
Task<Status> handle_project_export_timeline_dialog_open_request(std::string project_id,
                                                                CommandSender commands);
// Sends the cancel as it stands (an empty list too).
Task<Status> handle_cancel_transcriptions_request(
    std::string project_id, std::vector<std::string> medias,
    transcription_actor::TranscriptionActorHandle transcription);
// Only when the user lets clips be transcribed automatically.
Task<Status> handle_project_transcribe_pending_medias_request(
    std::string project_id, store::StoreView store,
    transcription_actor::TranscriptionActorHandle transcription);

// -- Playback and player: each queues its one request (waiting for room) and ends; the actors
// decide what it means.
Task<Status> handle_player_play_request(std::string session_id,
                                        player_actor::PlayerActorHandle player);
Task<Status> handle_player_pause_request(std::string session_id,
                                         player_actor::PlayerActorHandle player);
Task<Status> handle_player_seek_request(std::string session_id, double time,
                                        player_actor::PlayerActorHandle player);
Task<Status> handle_playback_play_request(playback_actor::PlaybackActorHandle playback);
Task<Status> handle_playback_pause_request(playback_actor::PlaybackActorHandle playback);
Task<Status> handle_playback_set_parameter_request(std::string key, std::string value,
                                                   playback_actor::PlaybackActorHandle playback);

}  // namespace velmora::command_actor
