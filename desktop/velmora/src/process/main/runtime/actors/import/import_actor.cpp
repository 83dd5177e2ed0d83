// The import actor: the preparation of one import and its two tasks.

#include "process/main/runtime/actors/import/import_actor.hpp"

#include <climits>
#include <cstdint>
#include <utility>

#include "process/main/runtime/actors/notification/notification.hpp"
#include "process/main/runtime/time_left.hpp"
#include "reporting/reporting.hpp"
#include "velmora/base/utf8.hpp"
#include "velmora/log/log.hpp"

namespace velmora::import_actor {

namespace {

using notification_actor::Change;
using notification_actor::NotificationActor;
using notification_actor::NotificationChange;
using runtime::Task;

store::GenericCommand media_command(const std::string& project_id, const std::string& media_id,
                                    store::CommandKind kind) {
    return store::GenericCommand{
        std::move(kind), store::Scope(store::MediaScope{media_id, project_id}), {}, {}, {}};
}

store::GenericCommand scene_command(const std::string& project_id, const std::string& scene_id,
                                    store::CommandKind kind) {
    return store::GenericCommand{
        std::move(kind), store::Scope(store::SceneScope{scene_id, project_id}), {}, {}, {}};
}

store::CommandKind status_update(store::MediaStatus status) {
    return store::CommandKind::make_media_status_update({std::move(status)});
}

// Sends one command; a failure is logged under `failure` and the caller goes on.
Task<void> send_logged(runtime::Sender<store::GenericCommand> commands,
                       store::GenericCommand command, std::string_view failure) {
    auto sending = commands.send(std::move(command));
    Status sent = co_await std::move(sending);
    if (!sent.ok()) log::error(kImportTarget, "{}{}", failure, sent.error().message());
}

// "\"a\\\\b\"": double quotes around the text, backslashes and quotes escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The part of the file name after its last dot, as the user's file spells it: none without a
// dot, when the only dot is the first character, or for ".."; empty for a name ending in a dot.
std::optional<std::string> source_extension(const std::filesystem::path& source) {
    const std::string name = source.filename().native();
    if (name.empty() || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

Task<void> write_success(const MediaImportJob& job, const task::ImportMediaTaskResult& result) {
    const auto& commands = job.handle.commands;
    const std::string& project = job.project_id;
    const std::string& media = job.media_id;
    {
        auto sending = send_logged(
            commands, media_command(project, media, status_update(store::MediaStatus::Ready{})),
            "Failed to send media status update command: ");
        co_await std::move(sending);
    }
    {
        store::CommandKind::MediaLocationUpdate update;
        update.location = lossy_utf8(job.target_path.native());
        auto sending = send_logged(
            commands,
            media_command(project, media,
                          store::CommandKind::make_media_location_update(std::move(update))),
            "Failed to send media location update command: ");
        co_await std::move(sending);
    }
    {
        auto sending = send_logged(
            commands,
            media_command(project, media,
                          store::CommandKind::make_media_tracks_update({result.tracks})),
            "Failed to send media tracks update command: ");
        co_await std::move(sending);
    }
    if (result.duration) {
        auto sending = send_logged(
            commands,
            media_command(project, media,
                          store::CommandKind::make_media_duration_update({result.duration})),
            "Failed to send media duration update command: ");
        co_await std::move(sending);
    }
    if (job.scene_id) {
        store::Take take;
        for (store::MediaTrack track : result.tracks) {
            store::Clip clip;
            clip.id = job.handle.stamps->new_uuid_v4();
            clip.media = media;
            clip.media_track = track;
            clip.start_offset = 0.0;
            std::string id = clip.id;
            take.clips.emplace(std::move(id), std::move(clip));
        }
        take.id = job.handle.stamps->new_uuid_v4();
        take.name = job.take_name;
        Result<double> now = job.handle.stamps->now_unix_seconds();
        // A clock before the epoch dates the take at the epoch rather than losing the import.
        take.started_at = now.ok() ? *now : 0.0;
        const std::string take_id = take.id;
        {
            auto sending = send_logged(
                commands,
                scene_command(project, *job.scene_id,
                              store::CommandKind::make_take_create({std::move(take), {}})),
                "Failed to send take create command: ");
            co_await std::move(sending);
        }
        if (job.add_to_timeline) {
            auto sending = send_logged(
                commands,
                scene_command(project, *job.scene_id,
                              store::CommandKind::make_project_timeline_take_add_to_scene(
                                  {*job.scene_id, take_id, false})),
                "Failed to send add to timeline command: ");
            co_await std::move(sending);
        }
    }
    reporting::send_analytics_event("media.import.succeeded", {});
    NotificationActor notifications(job.handle.notification_commands);
    auto deleting = notifications.delete_notification(job.notification_id);
    Status deleted = co_await std::move(deleting);
    if (!deleted.ok()) {
        log::warn(kImportTarget, "Failed to delete import media notification: {}",
                  deleted.error().message());
    }
}

Task<void> write_failure(const MediaImportJob& job, const task::TaskFailure& failure) {
    log::error(kImportTarget, "Failed to run import media task: {}", failure.message);
    {
        auto sending =
            send_logged(job.handle.commands,
                        media_command(job.project_id, job.media_id,
                                      status_update(store::MediaStatus::Error{failure.message})),
                        "Failed to send media status update command: ");
        co_await std::move(sending);
    }
    reporting::send_analytics_event("media.import.failed", {});
    NotificationChange change;
    change.title = failure.is_cancelled() ? "Import cancelled" : "Import failed";
    change.description = Change<std::string>::clear();
    change.progress = Change<double>::clear();
    change.kind = store::NotificationKind::Failure;
    NotificationActor notifications(job.handle.notification_commands);
    auto updating = notifications.update_notification(job.notification_id, std::move(change));
    Status updated = co_await std::move(updating);
    if (!updated.ok()) {
        log::warn(kImportTarget, "Failed to update import media notification: {}",
                  updated.error().message());
    }
}

}  // namespace

std::string target_text(const app::MediaImportTarget& target) {
    return "Scene { project_id: " + quoted(target.project_id) +
           ", scene_id: " + quoted(target.scene_id) +
           ", add_to_timeline: " + (target.add_to_timeline ? "true" : "false") + " }";
}

Task<void> run_media_import(MediaImportJob job, runtime::OneshotReceiver<bool> follower_ended) {
    auto running = job.handle.tasks.run_task<task::ImportMediaTaskArgs>(job.request);
    auto outcome = co_await std::move(running);
    // The run has closed the request's updates; the follower drains what is queued and ends.
    // Only then is the outcome written, so that it is the last word on the media and the
    // notification.
    auto waiting = follower_ended.recv();
    (void)co_await std::move(waiting);
    if (outcome.ok()) {
        auto writing = write_success(job, **outcome);
        co_await std::move(writing);
    } else {
        auto writing = write_failure(job, outcome.failure());
        co_await std::move(writing);
    }
}

Task<void> follow_media_import_progress(ImportProgressFollower follower,
                                        runtime::OneshotSender<bool> ended) {
    runtime::Clock& clock = *follower.handle.clock;
    const runtime::TimePoint started = clock.now();
    NotificationActor notifications(follower.handle.notification_commands);
    for (;;) {
        auto next = co_await follower.updates.recv();
        auto* update = std::get_if<task::TaskUpdatePtr>(&next);
        if (update == nullptr) {
            log::info(kImportTarget, "Import media task updates channel closed");
            break;
        }
        auto checked = task_actor::check_task_update<task::ImportMediaTaskArgs>(*update);
        // Only import updates are ever sent for an import request.
        if (!checked.ok() || !checked->is_progress()) continue;
        const double percentage = checked->as_progress().percentage;
        auto left = main_runtime::format_time_left_text(started, percentage / 100.0, clock);
        {
            auto sending =
                send_logged(follower.handle.commands,
                            media_command(follower.project_id, follower.media_id,
                                          status_update(store::MediaStatus::Importing{percentage})),
                            "Failed to send media progress update command: ");
            co_await std::move(sending);
        }
        NotificationChange change;
        change.progress = Change<double>::set(percentage);
        if (left) change.description = Change<std::string>::set(std::move(*left));
        auto updating =
            notifications.update_notification(follower.notification_id, std::move(change));
        Status updated = co_await std::move(updating);
        if (!updated.ok()) {
            log::warn(kImportTarget, "Failed to update import media notification progress: {}",
                      updated.error().message());
        }
    }
    (void)ended.send(true);
}

Task<Result<StartedMediaImport>> start_media_import_job(ImportActorHandle handle,
                                                        std::filesystem::path source,
                                                        app::MediaImportTarget target,
                                                        bool into_scene) {
    log::info(kImportTarget, "Starting media import from {} to target {}", quoted(source.native()),
              target_text(target));
    reporting::send_analytics_event("media.import.started", {});
    const std::string file_name = lossy_utf8(source.filename().native());
    const std::string media_id = handle.stamps->new_uuid_v4();

    auto asking = handle.projects.project_medias_dir(target.project_id);
    Result<std::filesystem::path> medias = co_await std::move(asking);
    if (!medias.ok()) co_return Err(std::move(medias).error());
    const auto extension = source_extension(source);
    if (!extension || !is_valid_utf8(*extension)) {
        co_return Err(std::string("Input file has no extension"));
    }
    const std::filesystem::path target_path = *medias / (media_id + "." + *extension);

    {
        store::Media media;
        media.id = media_id;
        media.status = store::MediaStatus(store::MediaStatus::Importing{0.0});
        auto sending = handle.commands.send(
            media_command(target.project_id, media_id,
                          store::CommandKind::make_media_create({std::move(media)})));
        Status sent = co_await std::move(sending);
        if (!sent.ok()) co_return Err(std::move(sent).error());
    }

    if (!is_valid_utf8(source.native()) || !is_valid_utf8(target_path.native())) {
        co_return Err(std::string("path contains invalid UTF-8 characters"));
    }
    task::ImportMediaTaskArgs args{source.native(), target_path.native()};
    auto creating = handle.tasks.create_task_request(std::move(args), task::TaskPriority::High);
    Result<task::TaskRequestPtr> request = co_await std::move(creating);
    if (!request.ok()) co_return Err(std::move(request).error());
    const task::TaskRequestId request_id = (*request)->id;

    auto subscribing = handle.tasks.subscribe_task_updates(request_id);
    runtime::BroadcastReceiver<task::TaskUpdatePtr> updates = co_await std::move(subscribing);

    if (request_id > static_cast<task::TaskRequestId>(INT32_MAX)) {
        co_return Err(std::string("out of range integral type conversion attempted"));
    }
    store::GenericCommand cancel{store::CommandKind::make_request_media_import_cancel(
                                     {static_cast<std::int32_t>(request_id)}),
                                 std::nullopt,
                                 {},
                                 {},
                                 {}};
    store::NotificationAction action;
    action.label = "Cancel";
    action.command = std::move(cancel);
    notification_actor::NewNotification notification;
    notification.title = "Importing media...";
    notification.kind = store::NotificationKind::Info;
    notification.progress = 0.0;
    notification.foreground = true;
    notification.closeable = true;
    notification.actions.push_back(std::move(action));
    NotificationActor notifications(handle.notification_commands);
    auto showing = notifications.create_notification(std::move(notification));
    Result<std::string> notification_id = co_await std::move(showing);
    if (!notification_id.ok()) co_return Err(std::move(notification_id).error());

    auto follower_end = runtime::oneshot<bool>();
    std::optional<std::string> scene;
    if (into_scene) scene = target.scene_id;
    MediaImportJob job{
        media_id,         target.project_id,      target_path, file_name, *notification_id,
        std::move(scene), target.add_to_timeline, *request,    handle};
    ImportProgressFollower follower{media_id, target.project_id, *notification_id,
                                    std::move(updates), handle};
    auto executor = co_await runtime::current_executor();
    StartedMediaImport started;
    started.request_id = request_id;
    started.media_id = media_id;
    started.run = runtime::spawn(
        executor, run_media_import(std::move(job), std::move(follower_end.receiver)));
    (void)runtime::spawn(executor, follow_media_import_progress(std::move(follower),
                                                                std::move(follower_end.sender)));
    co_return started;
}

Task<Status> start_media_import(ImportActorHandle handle, std::filesystem::path source,
                                app::MediaImportTarget target) {
    auto starting = start_media_import_job(std::move(handle), std::move(source), std::move(target));
    Result<StartedMediaImport> started = co_await std::move(starting);
    if (!started.ok()) co_return Err(std::move(started).error());
    co_return ok();
}

}  // namespace velmora::import_actor
