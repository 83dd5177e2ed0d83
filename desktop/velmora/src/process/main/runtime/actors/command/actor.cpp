// The command actor's loop and store step.

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "process/main/runtime/actors/command/context.hpp"
#include "reporting/reporting.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/store/command_tag.hpp"

namespace velmora::command_actor {

using runtime::Task;
using store::CommandKind;
using store::GenericCommand;

namespace {

constexpr runtime::Duration kSlowHandler = std::chrono::milliseconds(10);

void take_failure_path(const CommandHandlerContext& context, const Error& error) {
    log::error(kLogTarget, "Failed to handle command: {}", error.full_text());
    reporting::report_error_with_message(error, "error while handling command");
    if (context.hooks && context.hooks->on_failed) context.hooks->on_failed(error);
}

}  // namespace

std::optional<std::string_view> command_analytics_event(const CommandKind& kind) {
    switch (kind.kind()) {
        case CommandKind::Kind::RequestProjectExportVideo:
            return "project.export_video.requested";
        case CommandKind::Kind::RequestProjectExportTimelineDialogOpen:
            return "project.export_timeline.dialog.open";
        case CommandKind::Kind::RequestProjectExportRecordingsDialogOpen:
            return "project.export_recordings.dialog.open";
        case CommandKind::Kind::FeedbackReportingDialogOpen:
            return "feedback.dialog.open";
        case CommandKind::Kind::RequestFeedbackReportingSend:
            return "feedback.send.requested";
        case CommandKind::Kind::FeedbackReportingStatusUpdate: {
            const auto& status = kind.as_feedback_reporting_status_update().status;
            if (!status) return std::nullopt;
            if (status->is_success()) return "feedback.send.succeeded";
            if (status->is_failure()) return "feedback.send.failed";
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

std::string slow_handler_warning(std::string_view tag, runtime::Duration elapsed, bool post_store) {
    if (elapsed <= kSlowHandler) return {};
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    std::string text =
        post_store ? "Effect handler (post-store) for command '" : "Effect handler for command '";
    text += tag;
    text += "' took " + std::to_string(ms) + "ms to complete";
    return text;
}

Task<Status> handle_command(store::StoreManager& store_manager,
                            const CommandHandlerContext& context, GenericCommand command) {
    if (context.hooks && context.hooks->on_command) context.hooks->on_command(command);
    if (auto event = command_analytics_event(command.kind)) {
        reporting::send_analytics_event(std::string(*event), {});
    }
    const std::string_view tag = store::command_kind_tag(command.kind);

    runtime::TimePoint started = context.clock->now();
    Result<bool> taken = run_command_effect_handler(context, command);
    if (!taken.ok()) {
        take_failure_path(context, taken.error());
        co_return Err(std::move(taken).error());
    }
    std::string warning = slow_handler_warning(tag, context.clock->now() - started, false);
    if (!warning.empty()) log::warn(kLogTarget, "{}", warning);
    if (*taken) co_return Status{};

    // The store step consumes a copy; the post-store handler sees the command itself.
    auto dispatching = store_manager.dispatch_command(command);
    Status committed = co_await std::move(dispatching);
    if (!committed.ok()) {
        take_failure_path(context, committed.error());
        co_return committed;
    }

    started = context.clock->now();
    Status after = run_command_post_store_effect_handler(context, command);
    if (!after.ok()) {
        take_failure_path(context, after.error());
        co_return after;
    }
    warning = slow_handler_warning(tag, context.clock->now() - started, true);
    if (!warning.empty()) log::warn(kLogTarget, "{}", warning);
    co_return Status{};
}

Task<void> run_command_actor(CommandReceiver commands,
                             std::shared_ptr<store::StoreManager> store_manager,
                             CommandHandlerContext context, main_runtime::ShutdownSignal shutdown) {
    main_runtime::MarkStoppedOnExit stopped_on_exit(shutdown);
    for (;;) {
        // Both ready: either may win. A command being handled is always finished first.
        auto event = co_await runtime::select(commands.on_recv(), shutdown.on_shutdown_request());
        if (event.index() == 1) break;
        std::optional<GenericCommand> command = std::move(std::get<0>(event));
        if (!command) {
            log::error(kLogTarget, "External command channel closed");
            break;
        }
        auto handling = handle_command(*store_manager, context, std::move(*command));
        (void)co_await std::move(handling);
    }
}

Result<CommandActorHandle> create_command_actor(runtime::Executor executor,
                                                CommandActorDependencies deps) {
    deps.context.executor = executor;
    CommandActorHandle handle;
    std::shared_ptr<store::StoreManager> store_manager = deps.context.store_manager;
    Task<void> loop = run_command_actor(std::move(deps.command_receiver), std::move(store_manager),
                                        std::move(deps.context), handle.shutdown);
    (void)runtime::spawn(executor, std::move(loop));
    // The rest of the dependencies (the recovery sender among them) go with `deps`.
    return handle;
}

}  // namespace velmora::command_actor
