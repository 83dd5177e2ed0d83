#pragma once
// The deep link actor: turns each link into its command and sends it to the command actor.

#include <string_view>

#include "process/main/runtime/actors/deep_link/handle.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/store/model/commands.hpp"

namespace velmora::deep_link_actor {

inline constexpr std::string_view kDeepLinkTarget =
    "velmora::process::main::runtime::actors::deep_link";

// One link at a time, until every sender of the channel is gone. A link that is not accepted,
// or a closed command channel, is logged (with the sign-in token masked) and skipped.
runtime::Task<void> run_deep_link_actor(runtime::Receiver<DeepLinkActorRequest> requests,
                                        runtime::Sender<store::GenericCommand> commands);

DeepLinkActorHandle create_deep_link_actor(runtime::Executor executor,
                                           runtime::Sender<store::GenericCommand> commands);

}  // namespace velmora::deep_link_actor
