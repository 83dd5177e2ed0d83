// The pre-store effect handler: by the command's kind alone, a request is checked, its inputs
// copied and its task started (or its small work done inline), and the command taken over; every
// other command goes on to the store. It never waits: registrations use non-waiting posts.

#include <cmath>
#include <string>
#include <utility>

#include "paths/paths.hpp"
#include "process/main/runtime/actors/actor.hpp"
#include "process/main/runtime/actors/command/context.hpp"
#include "process/main/runtime/actors/command/handlers/handlers.hpp"
#include "process/main/runtime/actors/command/tasks/tasks.hpp"
#include "reporting/reporting.hpp"
#include "velmora/log/log.hpp"
#include "velmora/model/model.hpp"
#include "velmora/store/command_tag.hpp"
#include "velmora/store/model/scope.hpp"
#include "velmora/store/patch.hpp"

namespace velmora::command_actor {

using store::CommandKind;
using store::GenericCommand;
using store::Scope;
using K = CommandKind::Kind;

namespace {

// The project of any scope inside a project.
Result<std::string> project_rule(const GenericCommand& c, std::string_view message) {
    if (c.scope) {
        if (auto id = store::scope_project_id(*c.scope)) return std::string(*id);
    }
    return Err(std::string(message));
}

struct SceneIds {
    std::string project_id;
    std::string scene_id;
};
Result<SceneIds> scene_rule(const GenericCommand& c, std::string_view no_project,
                            std::string_view no_scene) {
    auto project = project_rule(c, no_project);
    if (!project.ok()) return Err(std::move(project).error());
    auto scene = store::scope_scene_id(*c.scope);
    if (!scene) return Err(std::string(no_scene));
    return SceneIds{std::move(*project), std::string(*scene)};
}

// A `ProjectScope` and nothing else.
Result<std::string> exactly_project(const GenericCommand& c, std::string_view absent,
                                    std::string_view other) {
    if (!c.scope) return Err(std::string(absent));
    if (!c.scope->is_project()) return Err(std::string(other));
    return c.scope->as_project().project_id;
}

Result<std::uint32_t> window_rule(const GenericCommand& c, std::string_view message) {
    if (!c.source_window) return Err(std::string(message));
    return *c.source_window;
}

ProjectRequestHandles project_handles(const CommandHandlerContext& ctx) {
    return ProjectRequestHandles{ctx.project, ctx.store_manager, ctx.media, ctx.command_sender,
                                 ctx.clock};
}

RecorderHandles recorder_handles(const CommandHandlerContext& ctx) {
    return RecorderHandles{ctx.store_manager->clone_store_view(),
                           ctx.window,
                           ctx.recording,
                           ctx.dialog,
                           ctx.command_sender,
                           ctx.clock};
}

}  // namespace

Result<bool> run_command_effect_handler(const CommandHandlerContext& ctx,
                                        const GenericCommand& command) {
    const CommandKind& kind = command.kind;
    auto spawn = [&](Task<Status> task) { spawn_command_task(ctx, std::move(task)); };
    switch (kind.kind()) {
        case K::RequestProjectActiveToolUpdate:
            spawn(run_project_active_tool_update_request(
                ctx.store_manager->clone_store_view(),
                kind.as_request_project_active_tool_update().tool, ctx.command_sender, *ctx.clock));
            return true;
        case K::RequestAppPermissionsRefresh:
            spawn(run_permissions_refresh_request(ctx.permission));
            return true;
        case K::RequestAppPermissionsCameraRequest:
            spawn(run_permission_request(ctx.permission, task::RequestPermissionsTaskArgs::Camera));
            return true;
        case K::RequestAppPermissionsAccessibilityRequest:
            spawn(run_permission_request(ctx.permission,
                                         task::RequestPermissionsTaskArgs::Accessibility));
            return true;
        case K::RequestMenuShow: {
            auto window = window_rule(command, "No window scope in menu show command");
            if (!window.ok()) return Err(std::move(window).error());
            spawn(run_menu_show_request(ctx.menu, *window));
            return true;
        }
        case K::RequestContextMenuShow: {
            auto window = window_rule(command, "No window scope in context menu show command");
            if (!window.ok()) return Err(std::move(window).error());
            spawn(run_context_menu_show_request(ctx.menu, kind.as_request_context_menu_show().menu,
                                                *window));
            return true;
        }
        case K::RequestPlayerRegister: {
            auto project = exactly_project(
                command, "No scope for player register command",
                "Invalid scope for player register command, expected Project scope");
            if (!project.ok()) return Err(std::move(project).error());
            const auto& r = kind.as_request_player_register();
            Status posted = player_actor::register_player_session(
                ctx.player, *project, r.session_id, r.medias, r.autoplay);
            if (!posted.ok()) return Err(std::move(posted).error());
            return true;
        }
        case K::RequestPlayerUnregister: {
            Status posted = player_actor::unregister_player_session(
                ctx.player, kind.as_request_player_unregister().session_id);
            if (!posted.ok()) return Err(std::move(posted).error());
            return true;
        }
        case K::RequestPlayerPlay:
            spawn(handle_player_play_request(kind.as_request_player_play().session_id, ctx.player));
            return true;
        case K::RequestPlayerPause:
            spawn(
                handle_player_pause_request(kind.as_request_player_pause().session_id, ctx.player));
            return true;
        case K::RequestPlayerSeek: {
            const auto& r = kind.as_request_player_seek();
            spawn(handle_player_seek_request(r.session_id, r.time, ctx.player));
            return true;
        }
        case K::RequestPlaybackPlay:
            spawn(handle_playback_play_request(ctx.playback));
            return true;
        case K::RequestPlaybackPause:
            spawn(handle_playback_pause_request(ctx.playback));
            return true;
        case K::RequestPlaybackSetParameter: {
            const auto& r = kind.as_request_playback_set_parameter();
            spawn(handle_playback_set_parameter_request(r.key, r.value, ctx.playback));
            return true;
        }
        case K::RequestRecorderCountdownStart:
            log::info(kLogTarget, "Requested to start recorder countdown");
            spawn(run_recorder_countdown_start_request(ctx.recording));
            return true;
        case K::RequestRecorderCountdownCancel:
            log::info(kLogTarget, "Requested to cancel recorder countdown");
            spawn(run_cancel_countdown_request(ctx.recording));
            return true;
        case K::RequestRecorderStartRecording:
            log::info(kLogTarget, "Requested to start recording");
            spawn(run_start_recording_request(ctx.store_manager->clone_store_view(), ctx.project,
                                              ctx.recording, ctx.command_sender, *ctx.clock,
                                              *ctx.stamps));
            return true;
        case K::RequestTeleprompterWindowClose:
            spawn(run_teleprompter_window_close_request(ctx.window));
            return true;
        case K::RequestCaptureRestart:
            spawn(run_capture_restart_request(ctx.local_capture));
            return true;
        case K::SourcesUpdate:
            // The command also reaches the store, before the refresh its task sends.
            spawn(handle_sources_update(ctx.command_sender));
            return false;
        case K::RequestSourcesPrepare:
            spawn(run_sources_prepare_request(ctx.recording,
                                              kind.as_request_sources_prepare().sources));
            return true;
        case K::RequestSourcesPreviewRegister: {
            auto window =
                window_rule(command, "No window scope in sources preview register command");
            if (!window.ok()) return Err(std::move(window).error());
            const auto& r = kind.as_request_sources_preview_register();
            Status posted = ctx.source_preview.register_source_previews(
                source_preview_actor::Register{r.tag, *window, r.sources});
            if (!posted.ok()) return Err(std::move(posted).error());
            return true;
        }
        case K::RequestSourcesPreviewUnregister: {
            auto window =
                window_rule(command, "No window scope in sources preview unregister command");
            if (!window.ok()) return Err(std::move(window).error());
            const auto& r = kind.as_request_sources_preview_unregister();
            Status posted = ctx.source_preview.unregister_source_previews(
                source_preview_actor::Unregister{r.tag, *window, r.sources});
            if (!posted.ok()) return Err(std::move(posted).error());
            return true;
        }
        case K::RequestPlaybackSeek:
            spawn(run_playback_seek_request(ctx.playback, kind.as_request_playback_seek().time));
            return true;
        case K::RequestPlaybackRegister:
        case K::RequestPlaybackUnregister: {
            const bool reg = kind.is_request_playback_register();
            auto project =
                reg ? exactly_project(command, "No scope for playback register command",
                                      "Invalid scope for playback register command, "
                                      "expected Project scope")
                    : exactly_project(command, "No scope for playback unregister command",
                                      "Invalid scope for playback unregister command, "
                                      "expected Project scope");
            if (!project.ok()) return Err(std::move(project).error());
            using playback_actor::PlaybackActorRequest;
            Status posted =
                reg ? main_runtime::try_post(
                          ctx.playback.request_sender(),
                          PlaybackActorRequest(playback_actor::RegisterProject{*project}),
                          "Failed to register playback actor")
                    : main_runtime::try_post(
                          ctx.playback.request_sender(),
                          PlaybackActorRequest(playback_actor::UnregisterProject{*project}),
                          "Failed to unregister playback actor");
            if (!posted.ok()) return Err(std::move(posted).error());
            return true;
        }
        case K::RequestPlaybackRestart:
            spawn(run_playback_restart_request(ctx.playback));
            return true;
        case K::RequestProjectClose: {
            auto project = project_rule(command, "No project scope in close project command");
            if (!project.ok()) return Err(std::move(project).error());
            spawn(run_close_project_request(ctx.project, *project));
            return true;
        }
        case K::RequestProjectDelete: {
            const auto& r = kind.as_request_project_delete();
            spawn(
                run_project_delete_request(r.project_id, r.project_path, ctx.dialog, ctx.project));
            return true;
        }
        case K::RequestProjectSourceSelectRegionWithScreenPicker: {
            if (!command.scope || !command.scope->is_project_source()) {
                return Err(std::string(
                    "No project source scope in select region with screen picker command"));
            }
            const auto& scope = command.scope->as_project_source();
            spawn(handle_project_source_select_region_with_screen_picker_request(
                scope.project_id, scope.project_source_id, ctx.window,
                ctx.store_manager->clone_store_view(), ctx.command_sender, ctx.screen_picker));
            return true;
        }
        case K::RequestProjectTimelineScreenZoomHints: {
            auto project = project_rule(
                command, "No project scope in project timeline screen zoom hints command");
            if (!project.ok()) return Err(std::move(project).error());
            spawn(handle_project_timeline_screen_zoom_hints_request(
                *project, kind.as_request_project_timeline_screen_zoom_hints().range,
                command.interaction, ctx.store_manager->clone_store_view(), ctx.command_sender));
            return true;
        }
        case K::RequestAppPermissionsScreenRequest:
            spawn(handle_screen_permission_request(ctx.permission));
            return true;
        case K::RequestAppPermissionsMicrophoneRequest:
            spawn(handle_microphone_permission_request(ctx.permission));
            return true;
        case K::RequestAccountAuthorize:
            spawn(handle_account_authorize_request(ctx.account,
                                                   kind.as_request_account_authorize().token));
            return true;
        case K::RequestDeepLinkOpen:
            spawn(
                handle_deep_link_open_request(ctx.deep_link, kind.as_request_deep_link_open().url));
            return true;
        case K::RequestOpenFolder:
            spawn(handle_open_folder_request(ctx.launcher, kind.as_request_open_folder().path));
            return true;
        case K::RequestOpenFileInFolder:
            spawn(handle_open_file_in_folder_request(ctx.launcher,
                                                     kind.as_request_open_file_in_folder().path));
            return true;
        case K::RequestFeedbackReportingAttachmentAdd:
            spawn(handle_feedback_reporting_attachment_add_request(ctx.dialog, ctx.command_sender));
            return true;
        case K::RequestRecorderOpen: {
            const auto& r = kind.as_request_recorder_open();
            spawn(handle_recorder_open_request(r.target, r.start_countdown.value_or(false),
                                               recorder_handles(ctx)));
            return true;
        }
        case K::RequestRecorderClose:
            spawn(handle_recorder_close_request(
                kind.as_request_recorder_close().focus_window.value_or(false),
                recorder_handles(ctx)));
            return true;
        case K::RequestRecorderStopRecording: {
            const auto& r = kind.as_request_recorder_stop_recording();
            spawn(handle_recorder_stop_recording_request(
                r.close_recorder.value_or(false), r.show_preview.value_or(false),
                RecordingControlHandles{ctx.store_manager->clone_store_view(), ctx.recording,
                                        ctx.command_sender, ctx.clock, ctx.stamps}));
            return true;
        }
        case K::RequestRecorderPauseRecording:
            spawn(handle_recorder_pause_recording_request(ctx.recording));
            return true;
        case K::RequestRecorderResumeRecording:
            spawn(handle_recorder_resume_recording_request(ctx.recording));
            return true;
        case K::RequestRecorderCountdownSkip:
            spawn(handle_recorder_countdown_skip_request(ctx.recording));
            return true;
        case K::RequestTeleprompterWindowOpen:
            spawn(handle_teleprompter_window_open_request(ctx.window));
            return true;
        case K::RequestProjectContentsDelete: {
            auto project =
                project_rule(command, "No project scope in project contents delete command");
            if (!project.ok()) return Err(std::move(project).error());
            const auto& r = kind.as_request_project_contents_delete();
            spawn(run_project_contents_delete_request(*project, r.delete_medias, r.delete_takes,
                                                      ctx.dialog, ctx.project, ctx.command_sender));
            return true;
        }
        case K::RequestProjectTimelineBackgroundMainKindUpdate: {
            auto project = project_rule(
                command,
                "No project scope in project timeline background main kind update command");
            if (!project.ok()) return Err(std::move(project).error());
            spawn(run_background_main_kind_request(
                *project, kind.as_request_project_timeline_background_main_kind_update().main_kind,
                command.interaction, ctx.store_manager->clone_store_view(), ctx.command_sender));
            return true;
        }
        case K::RequestProjectTranscribePendingMedias: {
            auto project = project_rule(
                command, "No project scope in project transcribe pending medias command");
            if (!project.ok()) return Err(std::move(project).error());
            spawn(handle_project_transcribe_pending_medias_request(
                *project, ctx.store_manager->clone_store_view(), ctx.transcription));
            return true;
        }
        case K::RequestProjectTranscribeMedias: {
            auto project =
                project_rule(command, "No project scope in project transcribe medias command");
            if (!project.ok()) return Err(std::move(project).error());
            spawn(run_transcribe_medias_request(
                ctx.transcription, *project, kind.as_request_project_transcribe_medias().medias));
            return true;
        }
        case K::RequestCancelAllTranscriptions:
            spawn(run_cancel_all_transcriptions_request(ctx.transcription));
            return true;
        case K::RequestCancelTranscriptions: {
            auto project =
                project_rule(command, "No project scope in project cancel transcriptions command");
            if (!project.ok()) return Err(std::move(project).error());
            spawn(handle_cancel_transcriptions_request(
                *project, kind.as_request_cancel_transcriptions().medias, ctx.transcription));
            return true;
        }
        case K::RequestProjectExportVideo: {
            auto project =
                exactly_project(command, "No scope for project export video command",
                                "Invalid scope for project export video command, expected "
                                "Project scope");
            if (!project.ok()) return Err(std::move(project).error());
            const auto& r = kind.as_request_project_export_video();
            const std::int32_t fps = r.fps.value_or(60);
            if (fps < 0) {
                return Err(Error("unable to convert fps from command to u32",
                                 Error("out of range integral type conversion attempted")));
            }
            // Anything but a finite positive multiplier would reach the renderer as a frame
            // size it cannot draw.
            const double multiplier = r.resolution_multiplier.value_or(1.0);
            if (!std::isfinite(multiplier) || multiplier <= 0.0) {
                return Err(std::string("Invalid resolution multiplier in export video command"));
            }
            spawn(run_export_video_request(
                *project,
                ExportHandles{ctx.store_manager->clone_store_view(), ctx.dialog, ctx.export_},
                multiplier, static_cast<std::uint32_t>(fps)));
            return true;
        }
        case K::RequestProjectExportTimeline: {
            auto project = exactly_project(
                command, "No scope for project export timeline command",
                "Invalid scope for project export timeline command, expected Project scope");
            if (!project.ok()) return Err(std::move(project).error());
            spawn(run_export_timeline_request(
                *project,
                ExportHandles{ctx.store_manager->clone_store_view(), ctx.dialog, ctx.export_},
                kind.as_request_project_export_timeline().options));
            return true;
        }
        case K::RequestProjectExportTimelineCancel:
            spawn(cancel_export_request(ctx.export_,
                                        kind.as_request_project_export_timeline_cancel().task_id,
                                        "project.export_timeline.canceled"));
            return true;
        case K::RequestProjectExportTimelineDialogOpen: {
            auto project = project_rule(
                command, "No project scope in project export timeline dialog open command");
            if (!project.ok()) return Err(std::move(project).error());
            spawn(handle_project_export_timeline_dialog_open_request(*project, ctx.command_sender));
            return true;
        }
        case K::RequestProjectExportVideoCancel:
            spawn(handle_project_export_video_cancel_request(
                kind.as_request_project_export_video_cancel().task_id, ctx.export_));
            return true;
        case K::RequestMediaImportCancel:
            spawn(handle_media_import_cancel_request(kind.as_request_media_import_cancel().task_id,
                                                     ctx.cancel_import_task));
            return true;
        case K::RequestProjectExportRecordingsDialogOpen: {
            auto project = project_rule(
                command, "No project scope in project export recordings dialog open command");
            if (!project.ok()) return Err(std::move(project).error());
            spawn(open_export_recordings_dialog(ctx.command_sender, *project));
            return true;
        }
        case K::RequestProjectExportRecordings: {
            auto project = exactly_project(
                command, "No scope for project export recordings command",
                "Invalid scope for project export recordings command, expected Project scope");
            if (!project.ok()) return Err(std::move(project).error());
            spawn(run_export_recordings_request(
                *project,
                ExportHandles{ctx.store_manager->clone_store_view(), ctx.dialog, ctx.export_},
                kind.as_request_project_export_recordings().options));
            return true;
        }
        case K::RequestProjectExportRecordingsCancel:
            spawn(cancel_export_request(ctx.export_,
                                        kind.as_request_project_export_recordings_cancel().task_id,
                                        "project.export_recordings.canceled"));
            return true;
        case K::RequestAppAudioOutputDevicesRefresh:
            spawn(run_audio_output_devices_refresh_request(ctx.audio_output_detect));
            return true;
        case K::RequestOpenUrl:
            spawn(run_open_url_request(ctx.launcher, kind.as_request_open_url().url));
            return true;
        case K::RequestOpenProjectsFolder:
            spawn(run_open_projects_folder_request(ctx.launcher));
            return true;
        case K::RequestFocusProjectFolder:
            spawn(run_focus_project_folder_request(
                ctx.launcher,
                std::filesystem::path(kind.as_request_focus_project_folder().project_path)));
            return true;
        case K::RequestEventTrack: {
            const auto& r = kind.as_request_event_track();
            reporting::EventProperties properties;
            if (r.params) {
                for (const auto& [key, value] : *r.params) properties.emplace_back(key, value);
            }
            reporting::send_analytics_event(r.name, properties);
            return true;
        }
        case K::RequestProjectSceneDelete: {
            auto ids = scene_rule(command, "No project scope in scene delete command",
                                  "No scene scope in scene delete command");
            if (!ids.ok()) return Err(std::move(ids).error());
            spawn(run_scene_delete_request(
                ids->project_id, ids->scene_id, command.scope, command.interaction,
                ctx.store_manager->clone_store_view(), ctx.dialog, ctx.command_sender));
            return true;
        }
        case K::RequestProjectSceneSplit:
            spawn(forward_scene_split_request(ctx.command_sender, command.scope,
                                              command.interaction,
                                              kind.as_request_project_scene_split().position));
            return true;
        case K::RequestTakeDelete: {
            std::string scope_text;
            model::DebugOut out(scope_text);
            if (command.scope) {
                out.raw("Some(");
                store::write_debug(out, *command.scope);
                out.raw(")");
            } else {
                out.raw("None");
            }
            log::info(kLogTarget, "Requested to delete take: {}", scope_text);
            spawn(run_take_delete_request(
                command.scope,
                kind.as_request_take_delete().close_take_preview_dialog.value_or(false),
                command.interaction, ctx.dialog, ctx.command_sender));
            return true;
        }
        case K::RequestMediaImport: {
            auto project = project_rule(command, "No project scope in media import command");
            if (!project.ok()) return Err(std::move(project).error());
            const auto& r = kind.as_request_media_import();
            spawn(handle_media_import_request(*project, r.file_path, r.into_scene,
                                              r.add_to_timeline.value_or(false), ctx.dialog,
                                              ctx.start_media_import));
            return true;
        }
        case K::RequestUndo: {
            auto project = project_rule(command, "No project scope in undo command");
            if (!project.ok()) return Err(std::move(project).error());
            spawn(handle_undo_request(*project, ctx.store_manager));
            return true;
        }
        case K::RequestProjectCreate: {
            const auto& r = kind.as_request_project_create();
            spawn(handle_project_create_request(r.template_, r.intent, project_handles(ctx)));
            return true;
        }
        case K::RequestProjectOpen: {
            const auto& r = kind.as_request_project_open();
            spawn(handle_project_open_request(r.project_path, r.template_, r.create_if_not_exist,
                                              project_handles(ctx)));
            return true;
        }
        case K::RequestProjectDuplicate: {
            const auto& r = kind.as_request_project_duplicate();
            spawn(handle_project_duplicate_request(r.project_path, r.project_id,
                                                   project_handles(ctx)));
            return true;
        }
        case K::RequestProjectRename: {
            const auto& r = kind.as_request_project_rename();
            spawn(handle_project_rename_request(r.project_path, r.project_id, r.new_name,
                                                project_handles(ctx)));
            return true;
        }
        case K::RequestExit:
            spawn(handle_exit_request(ctx.project, ctx.window));
            return true;
        case K::RequestRecentProjectsRefresh:
            spawn(handle_recent_projects_refresh_request(ctx.project));
            return true;
        case K::RequestProjectSceneMergeWithPrevious:
            spawn(handle_project_scene_merge_with_previous_request(
                command.scope, command.interaction, ctx.command_sender));
            return true;
        case K::RequestRedo: {
            auto project = project_rule(command, "No project scope in redo command");
            if (!project.ok()) return Err(std::move(project).error());
            spawn(run_redo_request(ctx.store_manager, *project));
            return true;
        }
        case K::RequestAccountRefreshData:
            spawn(run_account_refresh_data_request(ctx.account));
            return true;
        case K::RequestAccountLogout:
            spawn(run_account_logout_request(ctx.account));
            return true;
        case K::RequestAccountOpenLoginUrl:
            spawn(run_account_open_login_url_request(ctx.launcher, paths::sign_in_url()));
            return true;
        case K::RequestFeedbackReportingSend:
            spawn(run_feedback_send_request(ctx.store_manager->clone_store_view(), ctx.account));
            return true;
        case K::RequestOpenDevtools:
            spawn(run_open_devtools_request(ctx.window));
            return true;
        case K::RequestDevExportRenderTimeline: {
            auto project =
                project_rule(command, "No project scope in dev export render timeline command");
            if (!project.ok()) return Err(std::move(project).error());
            spawn(run_dev_render_timeline_export_request(
                *project,
                ExportHandles{ctx.store_manager->clone_store_view(), ctx.dialog, ctx.export_}));
            return true;
        }
        case K::RequestSourcesRefreshAutoBindings:
            spawn(handle_sources_refresh_auto_bindings_request(
                ctx.store_manager->clone_store_view(), ctx.command_sender));
            return true;
        default:
            return false;
    }
}

}  // namespace velmora::command_actor
