#pragma once
// The notification actor: a handle around the command channel whose three operations put a
// notification in front of the user, change it and remove it. The store holds the notification;
// these operations only send the `notification.*` commands, in the caller's task, waiting for
// room in the channel. They fail only once the command actor has ended.

#include <optional>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/store/model/app.hpp"
#include "velmora/store/model/command_payloads.hpp"
#include "velmora/store/model/commands.hpp"

namespace velmora::notification_actor {

struct NewNotification {
    std::string title;
    std::optional<std::string> description;
    store::NotificationKind kind = store::NotificationKind::Info;
    std::optional<double> progress;
    std::optional<bool> foreground;
    std::optional<bool> closeable;
    std::vector<store::NotificationAction> actions;
};

// One field of a change: keep the value, set a new one, or (where offered) clear it.
template <typename T>
struct Change {
    enum class Op { Keep, Set, Clear };
    Op op = Op::Keep;
    T value{};

    static Change keep() { return {}; }
    static Change set(T v) { return {Op::Set, std::move(v)}; }
    static Change clear() { return {Op::Clear, T{}}; }
};

struct NotificationChange {
    std::optional<std::string> title;
    Change<std::string> description;
    std::optional<store::NotificationKind> kind;
    Change<double> progress;
    // Clearing either flag sets it false.
    Change<bool> foreground;
    Change<bool> closeable;
    std::optional<bool> closed;
    std::optional<std::vector<store::NotificationAction>> actions;
};

// The `NotificationUpdate` a change is sent as: `clear_description` and `clear_progress` are
// always present; kept fields are absent.
store::NotificationUpdate notification_update_of(const NotificationChange& change);

class NotificationActor {
public:
    explicit NotificationActor(runtime::Sender<store::GenericCommand> commands)
        : commands_(std::move(commands)) {}

    // Sends `notification.create` with a new random id and the current time; returns the id.
    runtime::Task<Result<std::string>> create_notification(NewNotification notification) const;
    runtime::Task<Status> update_notification(std::string id, NotificationChange change) const;
    runtime::Task<Status> delete_notification(std::string id) const;

private:
    runtime::Sender<store::GenericCommand> commands_;
};

}  // namespace velmora::notification_actor
