// The recovery actor's loop and one run.

#include "process/main/runtime/actors/recovery/recovery_actor.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/lookup.hpp"

namespace velmora::recovery_actor {

namespace {

using runtime::Task;

store::GenericCommand media_command(const std::string& project_id, const std::string& media_id,
                                    store::CommandKind kind) {
    return store::GenericCommand{
        std::move(kind), store::Scope(store::MediaScope{media_id, project_id}), {}, {}, {}};
}

store::GenericCommand status_command(const RecoverMedia& request, store::MediaStatus status) {
    return media_command(request.project_id, request.media_id,
                         store::CommandKind::make_media_status_update({std::move(status)}));
}

// Takes the media id out of the set on every way out of a run.
class InProgressGuard {
public:
    InProgressGuard(std::shared_ptr<RecoveriesInProgress> in_progress, std::string media_id,
                    std::shared_ptr<const RecoveryActorContext> context)
        : in_progress_(std::move(in_progress)),
          media_id_(std::move(media_id)),
          context_(std::move(context)) {}
    InProgressGuard(const InProgressGuard&) = delete;
    InProgressGuard& operator=(const InProgressGuard&) = delete;
    ~InProgressGuard() {
        {
            std::lock_guard lock(in_progress_->mutex);
            in_progress_->ids.erase(media_id_);
        }
        if (context_->on_run_ended) context_->on_run_ended(media_id_);
    }

private:
    std::shared_ptr<RecoveriesInProgress> in_progress_;
    std::string media_id_;
    std::shared_ptr<const RecoveryActorContext> context_;
};

// The media's file path, or why there is none and whether the media exists.
struct PathLookup {
    std::optional<std::string> path;
    std::string failure;
    bool media_exists = false;
};

Task<Status> send(const RecoveryActorContext& context, store::GenericCommand command) {
    auto sending = context.commands.send(std::move(command));
    co_return co_await std::move(sending);
}

}  // namespace

RecoveryActorHandle create_recovery_actor(runtime::Executor executor,
                                          RecoveryActorContext context) {
    auto queue = runtime::channel<RecoveryActorRequest>(kRecoveryRequestCapacity);
    auto shared = std::make_shared<const RecoveryActorContext>(std::move(context));
    (void)runtime::spawn(executor, run_recovery_actor(std::move(queue.receiver), std::move(shared),
                                                      std::make_shared<RecoveriesInProgress>()));
    return RecoveryActorHandle(std::move(queue.sender));
}

Task<void> run_recovery_actor(runtime::Receiver<RecoveryActorRequest> requests,
                              std::shared_ptr<const RecoveryActorContext> context,
                              std::shared_ptr<RecoveriesInProgress> in_progress) {
    auto executor = co_await runtime::current_executor();
    for (;;) {
        std::optional<RecoveryActorRequest> next = co_await requests.recv();
        if (!next) co_return;
        RecoverMedia request = std::get<RecoverMedia>(std::move(*next));
        bool accepted = false;
        {
            std::lock_guard lock(in_progress->mutex);
            accepted = in_progress->ids.insert(request.media_id).second;
        }
        if (context->on_request) context->on_request(request.media_id, accepted);
        if (!accepted) {
            log::warn(kRecoveryTarget, "Recovery already in progress for media_id: {}",
                      request.media_id);
            continue;
        }
        (void)runtime::spawn(executor,
                             run_media_recovery(std::move(request), context, in_progress));
    }
}

Task<void> run_media_recovery(RecoverMedia request,
                              std::shared_ptr<const RecoveryActorContext> context,
                              std::shared_ptr<RecoveriesInProgress> in_progress) {
    InProgressGuard guard(in_progress, request.media_id, context);
    const std::string& media_id = request.media_id;
    log::info(kRecoveryTarget, "Starting recovery for media_id: {}", media_id);

    {
        auto sending = send(
            *context, store::GenericCommand{
                          store::CommandKind::make_project_recovery_dialog_medias_add({{media_id}}),
                          store::Scope(store::ProjectScope{request.project_id}),
                          {},
                          {},
                          {}});
        if (Status sent = co_await std::move(sending); !sent.ok()) co_return;
    }

    auto looking = store::read_store(context->store, [&](const store::Store& s) {
        PathLookup lookup;
        const store::Project* project = store::find_project(s.root, request.project_id);
        if (project == nullptr) {
            lookup.failure = "project not found";
            return lookup;
        }
        const store::Media* media = store::find_media(*project, media_id);
        if (media == nullptr) {
            lookup.failure = "media not found";
            return lookup;
        }
        lookup.media_exists = true;
        if (!media->location) {
            lookup.failure = "media has no location";
            return lookup;
        }
        lookup.path = *media->location;
        return lookup;
    });
    PathLookup lookup = co_await std::move(looking);
    if (!lookup.path) {
        log::error(kRecoveryTarget, "Failed to recover media (id={}): {}", media_id,
                   lookup.failure);
        if (lookup.media_exists) {
            auto sending =
                send(*context, status_command(request, store::MediaStatus::Error{lookup.failure}));
            (void)co_await std::move(sending);
        }
        co_return;
    }

    {
        auto sending = send(*context, status_command(request, store::MediaStatus::Recovering{0.0}));
        if (Status sent = co_await std::move(sending); !sent.ok()) co_return;
    }

    auto creating = context->tasks.create_task_request(task::RecoverMediaTaskArgs{*lookup.path},
                                                       task::TaskPriority::Normal);
    Result<task::TaskRequestPtr> task_request = co_await std::move(creating);
    std::optional<std::string> failure;
    std::optional<double> duration;
    if (!task_request.ok()) {
        failure = task_request.error().message();
    } else {
        auto running = context->tasks.run_task<task::RecoverMediaTaskArgs>(*task_request);
        auto outcome = co_await std::move(running);
        if (outcome.ok()) {
            duration = (*outcome)->duration;
        } else {
            failure = outcome.failure().message;
        }
    }

    if (duration) {
        log::info(kRecoveryTarget, "Recovery successful for media_id: {}", media_id);
        {
            auto sending = send(*context, status_command(request, store::MediaStatus::Ready{}));
            if (Status sent = co_await std::move(sending); !sent.ok()) co_return;
        }
        auto sending = send(
            *context, media_command(request.project_id, media_id,
                                    store::CommandKind::make_media_duration_update({*duration})));
        (void)co_await std::move(sending);
    } else {
        log::error(kRecoveryTarget, "Failed to recover media (id={}): {}", media_id, *failure);
        auto sending = send(*context, status_command(request, store::MediaStatus::Error{*failure}));
        (void)co_await std::move(sending);
    }
}

}  // namespace velmora::recovery_actor
