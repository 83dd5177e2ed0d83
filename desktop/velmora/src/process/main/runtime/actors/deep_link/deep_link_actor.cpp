#include "process/main/runtime/actors/deep_link/deep_link_actor.hpp"

#include "process/main/runtime/actors/actor.hpp"
#include "process/main/runtime/actors/deep_link/parse.hpp"
#include "velmora/base/sign_in_token.hpp"
#include "velmora/log/log.hpp"

namespace velmora::deep_link_actor {

namespace {

runtime::Task<Status> handle_link(const runtime::Sender<store::GenericCommand>& commands,
                                  const std::string& url) {
    auto command = parse_deep_link(url);
    if (!command.ok()) co_return Err(std::move(command).error());
    auto sending = commands.send(std::move(*command));
    co_return co_await std::move(sending);
}

}  // namespace

runtime::Task<void> run_deep_link_actor(runtime::Receiver<DeepLinkActorRequest> requests,
                                        runtime::Sender<store::GenericCommand> commands) {
    while (auto request = co_await requests.recv()) {
        const auto& link = std::get<OpenDeepLink>(*request);
        auto handling = handle_link(commands, link.url);
        Status handled = co_await std::move(handling);
        // The error keeps the link as parsed; the log line never shows a sign-in token.
        if (!handled.ok())
            log::error(kDeepLinkTarget, "Failed to handle deep link request: {}",
                       mask_sign_in_token(handled.error().full_text()));
    }
}

DeepLinkActorHandle create_deep_link_actor(runtime::Executor executor,
                                           runtime::Sender<store::GenericCommand> commands) {
    return DeepLinkActorHandle(main_runtime::start_actor<DeepLinkActorRequest>(
        executor, kDeepLinkRequestCapacity,
        [commands = std::move(commands)](auto requests) mutable {
            return run_deep_link_actor(std::move(requests), std::move(commands));
        }));
}

}  // namespace velmora::deep_link_actor
