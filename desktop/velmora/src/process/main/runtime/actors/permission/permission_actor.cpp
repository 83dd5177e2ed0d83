// The permission actor's loop and checks.

#include "process/main/runtime/actors/permission/permission_actor.hpp"

#include <optional>
#include <utility>

#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"

namespace velmora::permission_actor {

using runtime::Task;

namespace {

struct Checker {
    runtime::Sender<store::GenericCommand> commands;
    const PermissionActorOptions& options;
    std::optional<task::CheckPermissionsTaskResult> last;

    static bool same(const task::CheckPermissionsTaskResult& a,
                     const task::CheckPermissionsTaskResult& b) {
        return a.camera == b.camera && a.microphone == b.microphone && a.screen == b.screen &&
               a.accessibility == b.accessibility;
    }

    Task<Status> check_and_update() {
        auto checking = options.check();
        Result<task::CheckPermissionsTaskResult> result = co_await std::move(checking);
        if (!result.ok()) co_return Err(std::move(result).error());
        bool changed = !last || !same(*last, *result);
        last = *result;
        if (!changed) co_return Status{};
        store::Permissions permissions = permissions_of(*result);
        log::info(kLogTarget, "Permissions changed: {}", store::debug_text(permissions));
        store::GenericCommand update{
            store::CommandKind::make_app_permissions_update({permissions}), {}, {}, {}, {}};
        auto sending = commands.send(std::move(update));
        Status sent = co_await std::move(sending);
        if (!sent.ok()) co_return sent;
        // Devices that permissions hid may be usable now.
        if (options.request_hard_refresh) {
            auto refreshing = options.request_hard_refresh();
            Status refreshed = co_await std::move(refreshing);
            if (!refreshed.ok()) {
                log::error(kLogTarget, "Failed to request source hard refresh: {}",
                           refreshed.error().chain_text());
            }
        }
        co_return Status{};
    }
};

Task<void> answer_request(RequestPermissions request, RequestPermission asked) {
    auto running = request(asked.permission);
    Status ran = co_await std::move(running);
    (void)asked.reply.send(std::move(ran));
}

}  // namespace

store::Permissions permissions_of(const task::CheckPermissionsTaskResult& result) {
    return store::Permissions{true, result.camera, result.microphone, result.accessibility,
                              result.screen};
}

CheckPermissions check_permissions_through(task_actor::TaskActorHandle tasks) {
    return [tasks]() -> Task<Result<task::CheckPermissionsTaskResult>> {
        auto handle = tasks;
        auto creating = handle.create_task_request(task::CheckPermissionsTaskArgs{},
                                                   task::TaskPriority::Critical);
        Result<task::TaskRequestPtr> request = co_await std::move(creating);
        if (!request.ok()) co_return Err(std::move(request).error());
        auto running = handle.run_task<task::CheckPermissionsTaskArgs>(std::move(*request));
        auto result = co_await std::move(running);
        if (!result.ok()) co_return Err(result.failure().to_error());
        co_return task::CheckPermissionsTaskResult(**result);
    };
}

RequestPermissions request_permissions_through(task_actor::TaskActorHandle tasks) {
    return [tasks](task::RequestPermissionsTaskArgs permission) -> Task<Status> {
        auto handle = tasks;
        auto creating = handle.create_task_request(permission, task::TaskPriority::Critical);
        Result<task::TaskRequestPtr> request = co_await std::move(creating);
        if (!request.ok()) co_return Err(std::move(request).error());
        auto running = handle.run_task<task::RequestPermissionsTaskArgs>(std::move(*request));
        auto result = co_await std::move(running);
        if (!result.ok()) co_return Err(result.failure().to_error());
        co_return Status{};
    };
}

Task<Status> run_permission_actor(runtime::Receiver<PermissionActorRequest> requests,
                                  runtime::Sender<store::GenericCommand> commands,
                                  PermissionActorOptions options) {
    Checker checker{std::move(commands), options, std::nullopt};
    {
        auto checking = checker.check_and_update();
        Status first = co_await std::move(checking);
        if (!first.ok()) co_return first;
    }
    runtime::Interval ticks(kPermissionCheckPeriod, *options.clock);
    while (true) {
        auto event = co_await runtime::select(requests.on_recv(), ticks.on_tick());
        if (event.index() == 0) {
            std::optional<PermissionActorRequest>& request = std::get<0>(event);
            if (!request) co_return Status{};
            if (auto* asked = std::get_if<RequestPermission>(&*request)) {
                // A request waits for the user's settings page, never for the checks.
                (void)runtime::spawn(answer_request(options.request, std::move(*asked)));
                continue;
            }
        }
        auto checking = checker.check_and_update();
        Status checked = co_await std::move(checking);
        if (!checked.ok()) co_return checked;
    }
}

Task<void> permission_actor_task(runtime::Sender<store::GenericCommand> commands,
                                 runtime::Receiver<PermissionActorRequest> requests,
                                 PermissionActorOptions options) {
    auto running =
        run_permission_actor(std::move(requests), std::move(commands), std::move(options));
    Status ran = co_await std::move(running);
    if (!ran.ok()) {
        log::error(kLogTarget, "Failed to initialize permission actor: {}",
                   ran.error().full_text());
    }
}

Task<void> run_permission_actor_over_tasks(task_actor::TaskActorHandle tasks,
                                           runtime::Sender<store::GenericCommand> commands,
                                           runtime::Receiver<PermissionActorRequest> requests,
                                           RequestHardRefresh request_hard_refresh) {
    PermissionActorOptions options;
    options.check = check_permissions_through(tasks);
    options.request = request_permissions_through(tasks);
    options.request_hard_refresh = std::move(request_hard_refresh);
    auto running =
        permission_actor_task(std::move(commands), std::move(requests), std::move(options));
    co_await std::move(running);
}

}  // namespace velmora::permission_actor
