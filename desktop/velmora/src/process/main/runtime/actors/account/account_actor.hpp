#pragma once
// The account actor: restores the session from `account.db`, signs in with a one-time token,
// signs out, refreshes the user's data from the web service, publishes the store's `Account`
// node through `account.update`, and starts feedback reports with the current session.

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "process/main/runtime/actors/account/feedback.hpp"
#include "process/main/runtime/actors/account/handle.hpp"
#include "velmora/http/client.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store_persistence/credential.hpp"

namespace velmora::account_actor {

inline constexpr std::string_view kAccountTarget =
    "velmora::process::main::runtime::actors::account";

// After a successful sign-in the data is refreshed again after these pauses (10, 30, 90 s).
inline constexpr std::array<std::chrono::seconds, 3> kFollowUpRefreshPauses = {
    std::chrono::seconds(10), std::chrono::seconds(20), std::chrono::seconds(60)};

struct AccountActorContext {
    runtime::Sender<store::GenericCommand> commands;
    // None: `paths::account_database_path()`.
    std::optional<std::filesystem::path> database_path;
    // Where the key that seals the stored session lives; none: the Secret Service of the
    // execution scope, else the key file beside the database.
    std::shared_ptr<store_persistence::CredentialVault> vault;
    // Sleeps of the follow-up refreshes.
    runtime::Clock* clock = &runtime::steady_clock();
    // The web clients' options (tests trust a loopback service's own certificate).
    http::ClientOptions http;
    FeedbackOptions feedback;
};

runtime::Task<void> run_account_actor(runtime::Receiver<AccountActorRequest> requests,
                                      runtime::Sender<AccountActorRequest> own_sender,
                                      AccountActorContext context);

// The common constructor: the channel (32 places), the actor detached on `executor`.
AccountActorHandle create_account_actor(runtime::Executor executor, AccountActorContext context);

}  // namespace velmora::account_actor
