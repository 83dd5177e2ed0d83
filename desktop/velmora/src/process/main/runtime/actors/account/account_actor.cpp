#include "process/main/runtime/actors/account/account_actor.hpp"

#include "paths/paths.hpp"
#include "process/main/runtime/actors/actor.hpp"
#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/co_try.hpp"
#include "velmora/sqlite_manager/database.hpp"
#include "velmora/store_persistence/key_value.hpp"

namespace velmora::account_actor {

namespace fs = std::filesystem;
using runtime::Task;
using store_persistence::AccountValues;

namespace {

struct AccountActor {
    AccountActorContext context;
    runtime::Sender<AccountActorRequest> own_sender;
    runtime::Executor executor;
    std::optional<sqlite_manager::DatabasePool> database;
    // The session cookie's value; never logged.
    std::optional<std::string> session;

    api::ApiClient client(std::optional<std::string> with_session) const {
        return api::ApiClient::create(std::move(with_session), context.http);
    }
};

store::GenericCommand account_update(store::Account account) {
    store::GenericCommand command;
    command.kind = store::CommandKind(store::CommandKind::AccountUpdate{std::move(account)});
    return command;
}

Task<Status> send_account(AccountActor& actor, store::Account account) {
    auto sending = actor.context.commands.send(account_update(std::move(account)));
    co_return co_await std::move(sending);
}

Task<Status> save_values(AccountActor& actor, AccountValues values) {
    CO_RETURN(store_persistence::save_account_values(*actor.database, std::move(values),
                                                     actor.context.vault));
}

Task<Status> publish_logged_out(AccountActor& actor) {
    store::Account account;
    account.status = store::AccountStatus::LoggedOut;
    CO_CHECK(send_account(actor, std::move(account)));
    CO_RETURN(save_values(actor, AccountValues{}));
}

Task<Status> refresh_account_data(AccountActor& actor) {
    if (!actor.session) CO_RETURN(publish_logged_out(actor));
    log::info(kAccountTarget, "Refreshing account data...");
    auto api = actor.client(actor.session);
    auto fetching = api.get_user_me();
    auto reply = co_await std::move(fetching);
    if (!reply.ok()) {
        const auto& error = reply.error();
        switch (error.kind()) {
            case api::ApiError::Kind::Unauthorized:
                log::info(kAccountTarget, "Session is invalid, clearing it");
                actor.session.reset();
                CO_RETURN(publish_logged_out(actor));
            case api::ApiError::Kind::Status:
                co_return Err("Failed to fetch user me: status_code=" +
                              std::to_string(error.status_code()) + ", message=" + error.message());
            case api::ApiError::Kind::Other:
                break;
        }
        co_return Err(error.cause());
    }
    const auto& user = reply.value();
    log::info(kAccountTarget, "Refreshed account data for user: {}", user.id);
    store::Account account;
    account.status = store::AccountStatus::LoggedIn;
    account.account_id = user.id;
    account.email = user.email;
    account.picture_url = user.picture_url;
    CO_CHECK(send_account(actor, account));
    CO_RETURN(save_values(actor, AccountValues{actor.session, account.account_id, account.email,
                                               account.picture_url}));
}

Task<void> send_follow_up_refreshes(runtime::Sender<AccountActorRequest> own_sender,
                                    runtime::Clock* clock) {
    for (auto pause : kFollowUpRefreshPauses) {
        co_await runtime::sleep(pause, *clock);
        auto sending = own_sender.send(AccountActorRequest(RefreshAccountData{}));
        Status sent = co_await std::move(sending);
        (void)sent;
    }
}

Task<Status> authorize(AccountActor& actor, std::string token) {
    log::info(kAccountTarget, "Authorizing with token...");
    auto api = actor.client(std::nullopt);
    auto login = api.login_with_token(std::move(token));
    Status logged_in = co_await std::move(login);
    if (!logged_in.ok()) co_return logged_in;
    // The earlier session, if any, is replaced without being signed out.
    actor.session = api.session();
    CO_CHECK(refresh_account_data(actor));
    (void)runtime::spawn(actor.executor,
                         send_follow_up_refreshes(actor.own_sender, actor.context.clock));
    co_return Status{};
}

Task<Status> logout(AccountActor& actor) {
    if (!actor.session) {
        log::warn(kAccountTarget, "Requested logout but no session found");
        co_return Status{};
    }
    auto api = actor.client(actor.session);
    auto leaving = api.logout();
    Status left = co_await std::move(leaving);
    if (!left.ok()) co_return left;
    actor.session.reset();
    CO_RETURN(refresh_account_data(actor));
}

Task<Status> handle_request(AccountActor& actor, AccountActorRequest request) {
    if (auto* r = std::get_if<Authorize>(&request))
        CO_RETURN(authorize(actor, std::move(r->token)));
    if (std::holds_alternative<RefreshAccountData>(request)) CO_RETURN(refresh_account_data(actor));
    if (std::holds_alternative<Logout>(request)) CO_RETURN(logout(actor));
    auto& report = std::get<QueueFeedbackReport>(request).report;
    start_feedback_report(actor.executor, std::move(report), actor.client(actor.session),
                          actor.context.commands, actor.context.feedback);
    co_return Status{};
}

Task<Status> open_database(AccountActor& actor) {
    fs::path path;
    if (actor.context.database_path) {
        path = *actor.context.database_path;
    } else {
        CO_TRY(found, paths::account_database_path());
        path = std::move(found);
    }
    if (!actor.context.vault) {
        actor.context.vault = store_persistence::default_credential_vault(
            path.parent_path(),
            std::string(execution_scope::to_text(execution_scope::current_execution_scope())));
    }
    CO_TRY(pool, store_persistence::open_account_database(path));
    actor.database.emplace(std::move(pool));
    co_return Status{};
}

Task<Status> manage_account_session(AccountActor& actor,
                                    runtime::Receiver<AccountActorRequest>& requests) {
    log::info(kAccountTarget, "Initializing account management...");
    CO_CHECK(open_database(actor));
    log::info(kAccountTarget, "Loading stored account data...");
    CO_TRY(stored, store_persistence::load_account_values(*actor.database, actor.context.vault));
    if (!stored.credential) {
        log::info(kAccountTarget,
                  "No existing session found, account-dependent features not be available");
    } else {
        actor.session = stored.credential;
        store::Account account;
        account.status = store::AccountStatus::Offline;
        account.account_id = stored.account_id;
        account.email = stored.email;
        account.picture_url = stored.picture_url;
        CO_CHECK(send_account(actor, std::move(account)));
        auto refreshing = refresh_account_data(actor);
        Status refreshed = co_await std::move(refreshing);
        if (!refreshed.ok())
            log::error(kAccountTarget, "Failed to refresh account data: {}",
                       refreshed.error().full_text());
    }
    while (auto request = co_await requests.recv()) {
        auto handling = handle_request(actor, std::move(*request));
        Status handled = co_await std::move(handling);
        if (!handled.ok())
            log::error(kAccountTarget, "Failed to handle account actor request: {}",
                       handled.error().full_text());
    }
    co_return Status{};
}

}  // namespace

Task<void> run_account_actor(runtime::Receiver<AccountActorRequest> requests,
                             runtime::Sender<AccountActorRequest> own_sender,
                             AccountActorContext context) {
    runtime::Executor executor = co_await runtime::current_executor();
    AccountActor actor{std::move(context), std::move(own_sender), executor, std::nullopt,
                       std::nullopt};
    auto managing = manage_account_session(actor, requests);
    Status ended = co_await std::move(managing);
    if (!ended.ok())
        log::error(kAccountTarget, "Account actor failed: {}", ended.error().full_text());
}

AccountActorHandle create_account_actor(runtime::Executor executor, AccountActorContext context) {
    return AccountActorHandle(main_runtime::start_actor<AccountActorRequest>(
        executor, kAccountRequestCapacity,
        [context = std::move(context)](auto requests, auto own_sender) mutable {
            return run_account_actor(std::move(requests), std::move(own_sender),
                                     std::move(context));
        }));
}

}  // namespace velmora::account_actor
