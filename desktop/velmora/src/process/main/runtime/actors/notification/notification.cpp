// The notification commands.

#include "process/main/runtime/actors/notification/notification.hpp"

#include <chrono>

#include "velmora/base/uuid.hpp"
#include "velmora/store/model/scope.hpp"

namespace velmora::notification_actor {

using runtime::Task;
using store::CommandKind;
using store::GenericCommand;

namespace {

store::Scope scope_of(std::string id) {
    return store::Scope::make_notification({std::move(id)});
}

Task<Status> send(runtime::Sender<GenericCommand> commands, GenericCommand command) {
    auto sending = commands.send(std::move(command));
    co_return co_await std::move(sending);
}

Result<double> seconds_since_epoch() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return Err("system time is before the Unix epoch");
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

template <typename T>
std::optional<T> cleared_false(const Change<T>& change) {
    switch (change.op) {
        case Change<T>::Op::Keep:
            return std::nullopt;
        case Change<T>::Op::Set:
            return change.value;
        case Change<T>::Op::Clear:
            break;
    }
    return T{};
}

template <typename T>
std::optional<T> set_value(const Change<T>& change) {
    if (change.op == Change<T>::Op::Set) return change.value;
    return std::nullopt;
}

}  // namespace

store::NotificationUpdate notification_update_of(const NotificationChange& change) {
    store::NotificationUpdate update;
    update.title = change.title;
    update.description = set_value(change.description);
    update.clear_description = change.description.op == Change<std::string>::Op::Clear;
    update.kind = change.kind;
    update.progress = set_value(change.progress);
    update.clear_progress = change.progress.op == Change<double>::Op::Clear;
    update.foreground = cleared_false(change.foreground);
    update.closeable = cleared_false(change.closeable);
    update.closed = change.closed;
    update.actions = change.actions;
    return update;
}

Task<Result<std::string>> NotificationActor::create_notification(
    NewNotification notification) const {
    std::string id = uuid_v4();
    Result<double> now = seconds_since_epoch();
    if (!now.ok()) co_return Err(std::move(now).error());
    store::Notification record{id,
                               *now,
                               std::move(notification.title),
                               std::move(notification.description),
                               notification.kind,
                               notification.progress,
                               notification.foreground,
                               notification.closeable,
                               false,
                               std::move(notification.actions)};
    GenericCommand command{
        CommandKind::make_notification_create({std::move(record)}), scope_of(id), {}, {}, {}};
    auto sending = send(commands_, std::move(command));
    Status sent = co_await std::move(sending);
    if (!sent.ok()) co_return Err(std::move(sent).error());
    co_return id;
}

Task<Status> NotificationActor::update_notification(std::string id,
                                                    NotificationChange change) const {
    GenericCommand command{CommandKind::make_notification_update({notification_update_of(change)}),
                           scope_of(std::move(id)),
                           {},
                           {},
                           {}};
    auto sending = send(commands_, std::move(command));
    co_return co_await std::move(sending);
}

Task<Status> NotificationActor::delete_notification(std::string id) const {
    GenericCommand command{
        CommandKind::make_notification_delete({}), scope_of(std::move(id)), {}, {}, {}};
    auto sending = send(commands_, std::move(command));
    co_return co_await std::move(sending);
}

}  // namespace velmora::notification_actor
