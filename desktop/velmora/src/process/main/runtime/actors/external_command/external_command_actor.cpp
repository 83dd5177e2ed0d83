#include "process/main/runtime/actors/external_command/external_command_actor.hpp"

#include "velmora/base/sign_in_token.hpp"
#include "velmora/log/log.hpp"

namespace velmora::external_command_actor {

using Kind = ipc::IpcExternalMessage::Kind;

store::GenericCommand external_message_command(const ipc::IpcExternalMessage& message) {
    store::GenericCommand command;
    if (message.kind == Kind::RequestOpenProject) {
        command.kind = store::CommandKind(
            store::CommandKind::RequestProjectOpen{message.text, std::nullopt, false});
    } else {
        command.kind =
            store::CommandKind(store::CommandKind::make_request_deep_link_open({message.text}));
    }
    return command;
}

namespace {

runtime::Task<void> handle_message(const ipc::IpcExternalMessage& message,
                                   const runtime::Sender<store::GenericCommand>& commands,
                                   const ActivateMainWindow& activate_main_window) {
    if (message.kind == Kind::RequestOpenProject) {
        log::info(kExternalCommandTarget, "Received external request to open project: {}",
                  message.text);
    } else {
        log::info(kExternalCommandTarget, "Received external request to open deep link: {}",
                  mask_sign_in_token(message.text));
    }
    auto sending = commands.send(external_message_command(message));
    Status sent = co_await std::move(sending);
    if (!sent.ok())
        log::error(kExternalCommandTarget, "unable to forward external command: {}",
                   sent.error().message());
    auto activating = activate_main_window();
    Status activated = co_await std::move(activating);
    if (!activated.ok())
        log::error(kExternalCommandTarget, "unable to activate main window: {}",
                   activated.error().message());
}

runtime::Task<void> subscribe_and_run(ipc::IpcManager manager,
                                      runtime::Sender<store::GenericCommand> commands,
                                      ActivateMainWindow activate_main_window) {
    auto subscribing = ipc::subscribe_external_messages(std::move(manager));
    auto messages = co_await std::move(subscribing);
    co_await run_external_command_actor(std::move(messages), std::move(commands),
                                        std::move(activate_main_window));
}

}  // namespace

runtime::Task<void> run_external_command_actor(ipc::ExternalMessageReceiver messages,
                                               runtime::Sender<store::GenericCommand> commands,
                                               ActivateMainWindow activate_main_window) {
    for (;;) {
        auto received = co_await messages.recv();
        if (std::holds_alternative<runtime::Closed>(received)) co_return;
        if (auto* lagged = std::get_if<runtime::Lagged>(&received)) {
            log::warn(kExternalCommandTarget, "Lagged external command events: {}", lagged->count);
            continue;
        }
        const auto& message = std::get<ipc::SharedExternalMessage>(received);
        co_await handle_message(*message, commands, activate_main_window);
    }
}

void create_external_command_actor(runtime::Executor executor, ipc::IpcManager manager,
                                   runtime::Sender<store::GenericCommand> commands,
                                   ActivateMainWindow activate_main_window) {
    (void)runtime::spawn(executor, subscribe_and_run(std::move(manager), std::move(commands),
                                                     std::move(activate_main_window)));
}

}  // namespace velmora::external_command_actor
