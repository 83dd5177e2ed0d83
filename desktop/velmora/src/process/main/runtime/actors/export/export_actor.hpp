#pragma once

// The export actor: starts the four exports as background tasks and follows each one in a
// notification. A start builds the request (priority High), subscribes to its updates, creates
// the notification (with a Cancel action carrying the request id for the three cancellable
// kinds) and starts two tasks: the run task (run the request, then write the outcome) and the
// progress task (each update becomes the notification's progress and time-left text). The run
// task waits for the progress task before its final change, so no late progress overwrites it.

#include <functional>
#include <memory>
#include <string>

#include "process/main/runtime/actors/export/handle.hpp"
#include "process/main/runtime/actors/notification/notification.hpp"
#include "process/main/runtime/actors/task/task_actor.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/time.hpp"

namespace velmora::export_actor {

inline constexpr std::string_view kExportTarget = "velmora::process::main::runtime::actors::export";

// Where the export's notification lives.
class ExportNotifications {
public:
    virtual ~ExportNotifications() = default;
    virtual runtime::Task<Result<std::string>> create_notification(
        notification_actor::NewNotification notification) = 0;
    virtual runtime::Task<Status> update_notification(
        std::string id, notification_actor::NotificationChange change) = 0;
};

// The notification actor's commands.
std::shared_ptr<ExportNotifications> notification_actor_notifications(
    notification_actor::NotificationActor actor);

struct ExportActorContext {
    task_actor::TaskActorHandle tasks;
    std::shared_ptr<ExportNotifications> notifications;
    // The product-analytics facade by default.
    std::function<void(const std::string& event)> analytics;
    runtime::Clock* clock = &runtime::steady_clock();
};

ExportActorHandle create_export_actor(runtime::Executor executor, ExportActorContext context);

}  // namespace velmora::export_actor
