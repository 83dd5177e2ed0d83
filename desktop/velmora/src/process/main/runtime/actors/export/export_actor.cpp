#include "process/main/runtime/actors/export/export_actor.hpp"

#include <cmath>
#include <limits>

#include "process/main/runtime/actors/actor.hpp"
#include "process/main/runtime/time_left.hpp"
#include "reporting/reporting.hpp"
#include "velmora/base/utf8.hpp"
#include "velmora/log/log.hpp"
#include "velmora/model/model.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::export_actor {

namespace {

using notification_actor::Change;
using notification_actor::NewNotification;
using notification_actor::NotificationChange;
using runtime::Task;

constexpr std::size_t kRequestCapacity = kExportRequestCapacity;

enum class Kind { Video, Timeline, Recordings, RenderTimeline };

// The texts and commands of one kind.
struct KindInfo {
    Kind kind;
    std::string_view words;       // "video", "timeline", "recordings", "dev render timeline"
    std::string_view task_words;  // in "Failed to run export … task: "
    std::string_view start_title;
    std::string_view success_title;
    std::string_view analytics;  // empty: no events
    bool follows_progress;
};

const KindInfo kVideo{Kind::Video,
                      "video",
                      "export video",
                      "Exporting video...",
                      "Export complete",
                      "project.export_video",
                      true};
const KindInfo kTimeline{Kind::Timeline,
                         "timeline",
                         "export timeline",
                         "Exporting timeline...",
                         "Export complete",
                         "project.export_timeline",
                         true};
const KindInfo kRecordings{Kind::Recordings,
                           "recordings",
                           "export recordings",
                           "Exporting recordings...",
                           "Export complete",
                           "project.export_recordings",
                           true};
const KindInfo kRenderTimeline{Kind::RenderTimeline,
                               "dev render timeline",
                               "dev render timeline export",
                               "Exporting render timeline (dev)...",
                               "Render timeline export complete",
                               "",
                               false};

store::GenericCommand plain(store::CommandKind kind) {
    return store::GenericCommand{std::move(kind), {}, {}, {}, {}};
}

store::CommandKind cancel_command(Kind kind, std::int32_t id) {
    switch (kind) {
        case Kind::Video:
            return store::CommandKind::make_request_project_export_video_cancel({id});
        case Kind::Timeline:
            return store::CommandKind::make_request_project_export_timeline_cancel({id});
        default:
            return store::CommandKind::make_request_project_export_recordings_cancel({id});
    }
}

class ActorNotifications final : public ExportNotifications {
public:
    explicit ActorNotifications(notification_actor::NotificationActor actor)
        : actor_(std::move(actor)) {}
    Task<Result<std::string>> create_notification(NewNotification notification) override {
        auto creating = actor_.create_notification(std::move(notification));
        co_return co_await std::move(creating);
    }
    Task<Status> update_notification(std::string id, NotificationChange change) override {
        auto updating = actor_.update_notification(std::move(id), std::move(change));
        co_return co_await std::move(updating);
    }

private:
    notification_actor::NotificationActor actor_;
};

struct Shared {
    task_actor::TaskActorHandle tasks;
    std::shared_ptr<ExportNotifications> notifications;
    std::function<void(const std::string&)> analytics;
    runtime::Clock* clock;

    void event(const KindInfo& info, std::string_view suffix) const {
        if (info.analytics.empty()) return;
        analytics(std::string(info.analytics) + std::string(suffix));
    }
};

// The fraction done of one update, or nothing (with a warning) for a video update whose total
// time is not positive.
std::optional<double> fraction_of(const task::ExportVideoTaskUpdate& update) {
    const auto& p = update.as_progress();
    if (!(p.total_time > 0.0)) {
        log::warn(kExportTarget, "Received invalid total time for export video task update");
        return std::nullopt;
    }
    return p.time / p.total_time;
}
std::optional<double> fraction_of(const task::ExportTimelineTaskUpdate& update) {
    return update.as_progress().percentage;
}
std::optional<double> fraction_of(const task::ExportRecordingsTaskUpdate& update) {
    return update.as_progress().percentage;
}
// The render-timeline export is never followed.
std::optional<double> fraction_of(const task::DevExportRenderTimelineTaskUpdate&) {
    return std::nullopt;
}

template <typename A>
Task<void> track_export_progress(std::shared_ptr<Shared> shared, const KindInfo* info,
                                 std::string notification,
                                 runtime::BroadcastReceiver<task::TaskUpdatePtr> updates) {
    const runtime::TimePoint start = shared->clock->now();
    for (;;) {
        auto next = co_await updates.recv();
        if (!std::holds_alternative<task::TaskUpdatePtr>(next)) {
            log::info(kExportTarget, "Export {} task updates channel closed", info->words);
            co_return;
        }
        auto update = task_actor::check_task_update<A>(std::get<task::TaskUpdatePtr>(next));
        if (!update.ok()) {
            log::error(kExportTarget, "{}", update.error().message());
            co_return;
        }
        std::optional<double> fraction = fraction_of(*update);
        if (!fraction) continue;
        NotificationChange change;
        change.progress = Change<double>::set(*fraction);
        if (auto text = main_runtime::format_time_left_text(start, *fraction, *shared->clock)) {
            change.description = Change<std::string>::set(std::move(*text));
        }
        auto updating = shared->notifications->update_notification(notification, std::move(change));
        Status updated = co_await std::move(updating);
        if (!updated.ok()) {
            log::warn(kExportTarget, "Failed to update export {} notification progress: {}",
                      info->words, updated.error().message());
        }
    }
}

std::string export_dir_of(const task::ExportTimelineTaskResult& r) {
    return r.export_dir;
}
std::string export_dir_of(const task::ExportRecordingsTaskResult& r) {
    return r.export_dir;
}
template <typename R>
std::string export_dir_of(const R&) {
    return {};
}

template <typename A>
Task<void> run_export_request(std::shared_ptr<Shared> shared, const KindInfo* info,
                              std::string output_path, std::string notification,
                              task::TaskRequestPtr request,
                              std::optional<runtime::JoinHandle<void>> progress) {
    auto running = shared->tasks.template run_task<A>(std::move(request));
    auto result = co_await std::move(running);
    // The subscription is gone with the run; the progress task ends once it has shown the
    // updates still queued, and only then comes the final change.
    if (progress) {
        auto ended = co_await *progress;
        (void)ended;
    }
    NotificationChange change;
    change.progress = Change<double>::clear();
    change.description = Change<std::string>::clear();
    if (!result.ok()) {
        log::error(kExportTarget, "Failed to run {} task: {}", info->task_words,
                   result.failure().message);
        shared->event(*info, ".failed");
        change.title = result.failure().is_cancelled() ? "Export cancelled" : "Export failed";
        change.kind = store::NotificationKind::Failure;
    } else {
        store::CommandKind open =
            info->kind == Kind::Video || info->kind == Kind::RenderTimeline
                ? store::CommandKind::make_request_open_file_in_folder({lossy_utf8(output_path)})
                : store::CommandKind::make_request_open_folder(
                      {lossy_utf8(export_dir_of(**result))});
        shared->event(*info, ".succeeded");
        change.title = std::string(info->success_title);
        change.kind = store::NotificationKind::Success;
        change.actions = std::vector<store::NotificationAction>{store::NotificationAction{
            "Open in Explorer", model::Box<store::GenericCommand>(plain(std::move(open))),
            std::nullopt, true, std::nullopt}};
    }
    auto updating = shared->notifications->update_notification(notification, std::move(change));
    Status updated = co_await std::move(updating);
    if (!updated.ok()) {
        log::warn(kExportTarget, "Failed to update {} notification: {}", info->task_words,
                  updated.error().message());
    }
}

template <typename A>
Task<Status> start_export(std::shared_ptr<Shared> shared, const KindInfo* info, A args,
                          std::string output_path) {
    auto creating = shared->tasks.create_task_request(std::move(args), task::TaskPriority::High);
    auto request = co_await std::move(creating);
    if (!request.ok()) co_return Err(std::move(request).error());
    const task::TaskRequestId id = (*request)->id;

    std::optional<runtime::BroadcastReceiver<task::TaskUpdatePtr>> updates;
    NewNotification notification;
    notification.title = std::string(info->start_title);
    notification.kind = store::NotificationKind::Info;
    notification.foreground = true;
    notification.closeable = true;
    if (info->follows_progress) {
        auto subscribing = shared->tasks.subscribe_task_updates(id);
        updates = co_await std::move(subscribing);
        // A failure from here on drops the request and the receiver, which ends the
        // subscription.
        if (id > static_cast<task::TaskRequestId>(std::numeric_limits<std::int32_t>::max())) {
            co_return Err(std::string("out of range integral type conversion attempted"));
        }
        notification.progress = 0.0;
        notification.actions.push_back(store::NotificationAction{
            "Cancel",
            model::Box<store::GenericCommand>(
                plain(cancel_command(info->kind, static_cast<std::int32_t>(id)))),
            std::nullopt, std::nullopt, std::nullopt});
    }
    auto notifying = shared->notifications->create_notification(std::move(notification));
    auto created = co_await std::move(notifying);
    if (!created.ok()) co_return Err(std::move(created).error());

    std::optional<runtime::JoinHandle<void>> progress;
    if (updates) {
        progress =
            runtime::spawn(track_export_progress<A>(shared, info, *created, std::move(*updates)));
    }
    runtime::spawn(run_export_request<A>(shared, info, std::move(output_path), *created,
                                         std::move(*request), std::move(progress)));
    co_return Status{};
}

// The start (or cancel) of one request and where its answer goes.
struct Work {
    runtime::OneshotSender<Status> reply;
    Task<Status> task;
};

Work work_of(const std::shared_ptr<Shared>& shared, ExportActorRequest& request) {
    if (auto* r = std::get_if<StartVideoExport>(&request)) {
        task::ExportVideoTaskArgs args;
        args.project = std::move(r->project);
        args.output_path = r->output_path.string();
        args.preferred_video_encoder = r->preferred_video_encoder;
        args.resolution_multiplier = r->resolution_multiplier;
        args.fps = r->fps;
        return {std::move(r->reply),
                start_export(shared, &kVideo, std::move(args), r->output_path.string())};
    }
    if (auto* r = std::get_if<StartTimelineExport>(&request)) {
        task::ExportTimelineTaskArgs args;
        args.project = std::move(r->project);
        args.output_dir = r->output_dir.string();
        return {std::move(r->reply), start_export(shared, &kTimeline, std::move(args), {})};
    }
    if (auto* r = std::get_if<StartRecordingsExport>(&request)) {
        task::ExportRecordingsTaskArgs args;
        args.project = std::move(r->project);
        args.output_dir = r->output_dir.string();
        args.options = r->options;
        args.preferred_video_encoder = r->preferred_video_encoder;
        return {std::move(r->reply), start_export(shared, &kRecordings, std::move(args), {})};
    }
    if (auto* r = std::get_if<StartDevRenderTimelineExport>(&request)) {
        task::DevExportRenderTimelineTaskArgs args;
        args.project = std::move(r->project);
        args.output_path = r->output_path.string();
        return {std::move(r->reply),
                start_export(shared, &kRenderTimeline, std::move(args), r->output_path.string())};
    }
    auto& cancel = std::get<CancelExport>(request);
    return {std::move(cancel.reply), shared->tasks.cancel_task(cancel.id)};
}

Task<void> handle_request(std::shared_ptr<Shared> shared, ExportActorRequest request) {
    Work work = work_of(shared, request);
    Status status = co_await std::move(work.task);
    (void)work.reply.send(std::move(status));
}

Task<void> run_export_actor(runtime::Receiver<ExportActorRequest> requests,
                            std::shared_ptr<Shared> shared) {
    for (;;) {
        std::optional<ExportActorRequest> request = co_await requests.recv();
        if (!request) co_return;
        // Starts do only quick work, but one waiting for room in a full command channel must
        // not hold up a cancel.
        runtime::spawn(handle_request(shared, std::move(*request)));
    }
}

}  // namespace

std::shared_ptr<ExportNotifications> notification_actor_notifications(
    notification_actor::NotificationActor actor) {
    return std::make_shared<ActorNotifications>(std::move(actor));
}

ExportActorHandle create_export_actor(runtime::Executor executor, ExportActorContext context) {
    auto shared = std::make_shared<Shared>(
        Shared{std::move(context.tasks), std::move(context.notifications),
               context.analytics
                   ? std::move(context.analytics)
                   : [](const std::string& event) { reporting::send_analytics_event(event, {}); },
               context.clock});
    return ExportActorHandle(main_runtime::start_actor<ExportActorRequest>(
        executor, kRequestCapacity, [shared = std::move(shared)](auto requests) mutable {
            return run_export_actor(std::move(requests), std::move(shared));
        }));
}

}  // namespace velmora::export_actor
