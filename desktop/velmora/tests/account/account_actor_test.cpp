// The account actor against a loopback web service, with `account.db` in a temporary directory,
// the session sealed by a key file, and the follow-up refreshes on a test clock.

#include "process/main/runtime/actors/account/account_actor.hpp"

#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/log/capture.hpp"
#include "velmora/sqlite_manager/database.hpp"
#include "velmora/store_persistence/key_value.hpp"

namespace velmora::account_actor {
namespace {

using namespace account_testing;
using http::testing::LoopbackServer;
using project_actor::testing::CommandSink;
using store_persistence::AccountValues;

std::vector<std::pair<std::string, std::string>> session_cookie(const std::string& value) {
    return {{"Set-Cookie", "velmora-login-session=" + value + "; Path=/; HttpOnly"}};
}

class AccountActorTest : public ::testing::Test {
protected:
    runtime::Runtime rt{{.worker_threads = 2}};
    TempDir dir;
    LoopbackServer server;
    ApiBaseUrl base{server.base_url()};
    runtime::TestClock clock;
    CommandSink sink{rt.executor()};
    std::shared_ptr<store_persistence::CredentialVault> vault =
        std::make_shared<store_persistence::KeyFileVault>(dir.path / "credential.key");
    log::LogCapture logs;
    std::optional<AccountActorHandle> handle;

    void SetUp() override { ASSERT_TRUE(server.ready()); }

    fs::path database() const { return dir.path / "account.db"; }

    void start() {
        AccountActorContext context;
        context.commands = sink.sender();
        context.database_path = database();
        context.vault = vault;
        context.clock = &clock;
        context.feedback.log_directory = dir.path / "logs";
        context.feedback.temp_directory = dir.path / "temp";
        handle = create_account_actor(rt.executor(), std::move(context));
    }

    void store_values(AccountValues values) {
        auto done = rt.block_on([&]() -> runtime::Task<Status> {
            auto pool = co_await store_persistence::open_account_database(database());
            if (!pool.ok()) co_return Err(pool.error());
            co_return co_await store_persistence::save_account_values(*pool, values, vault);
        }());
        ASSERT_TRUE(done.ok()) << done.error().full_text();
    }
    AccountValues stored_values() {
        auto values = rt.block_on([&]() -> runtime::Task<Result<AccountValues>> {
            auto pool = co_await store_persistence::open_account_database(database());
            if (!pool.ok()) co_return Err(pool.error());
            co_return co_await store_persistence::load_account_values(*pool, vault);
        }());
        EXPECT_TRUE(values.ok());
        return values.ok() ? *values : AccountValues{};
    }
    // Runs `f` on a connection of `account.db` in a committed transaction.
    template <typename F>
    auto on_database(F f) {
        using R = std::invoke_result_t<F&, sqlite_manager::Connection&>;
        return rt.block_on([&]() -> runtime::Task<R> {
            auto pool = co_await store_persistence::open_account_database(database());
            if (!pool.ok()) co_return R(Err(pool.error()));
            auto tx = co_await sqlite_manager::acquire_database_connection(*pool);
            if (!tx.ok()) co_return R(Err(tx.error()));
            auto running = tx->run(f);
            R result = co_await std::move(running);
            auto committing = tx->commit();
            (void)co_await std::move(committing);
            co_return result;
        }());
    }
    // The raw JSON text of a row of `account_values`.
    std::optional<std::string> raw_row(const std::string& key) {
        auto text = on_database([key](sqlite_manager::Connection& c) {
            return store_persistence::get_value_text(c, store_persistence::KeyValueTable::Account,
                                                     key);
        });
        return text.ok() ? *text : std::nullopt;
    }

    std::vector<store::Account> accounts() {
        std::vector<store::Account> out;
        for (const auto& c : sink.commands())
            if (c.kind.is_account_update()) out.push_back(c.kind.as_account_update().account);
        return out;
    }
    std::size_t requests_to(const std::string& target) {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.target == target;
        return n;
    }
    bool logged(log::Level level, const std::string& prefix) {
        for (const auto& l : logs.lines())
            if (l.level == level && l.message.rfind(prefix, 0) == 0) return true;
        return false;
    }
    void user_me(int status, std::string body) {
        server.set("GET", "/protected/user/me", {.status = status, .body = std::move(body)});
    }
};

TEST_F(AccountActorTest, SignInSealsTheSessionAndRefreshesThreeTimesMore) {
    server.set("POST", "/auth/token-login", {.headers = session_cookie("S1")});
    user_me(200, R"({"id":"u1","email":"a@b.c","picture_url":"https://p/x.png"})");
    start();
    ASSERT_TRUE(eventually([&] { return logged(log::Level::Info, "No existing session found"); }));
    EXPECT_TRUE(accounts().empty());

    ASSERT_TRUE(rt.block_on(handle->authorize("T1")).ok());
    ASSERT_TRUE(eventually([&] { return accounts().size() == 1; }));
    auto account = accounts()[0];
    EXPECT_EQ(account.status, store::AccountStatus::LoggedIn);
    EXPECT_EQ(account.account_id, "u1");
    EXPECT_EQ(account.picture_url, "https://p/x.png");
    auto seen = server.requests();
    EXPECT_EQ(seen[0].body, R"({"token":"T1"})");
    EXPECT_EQ(seen[1].header("Cookie"), "velmora-login-session=S1");

    // Sealed at rest: neither the session nor the token is stored or logged in the clear.
    ASSERT_TRUE(eventually([&] { return raw_row("account_session").has_value(); }));
    auto row = *raw_row("account_session");
    EXPECT_EQ(row.rfind("\"vlcred1:", 0), 0u) << row;
    EXPECT_EQ(row.find("S1"), std::string::npos);
    EXPECT_EQ(stored_values().credential, "S1");
    for (const auto& l : logs.lines()) {
        EXPECT_EQ(l.message.find("T1"), std::string::npos) << l.message;
        EXPECT_EQ(l.message.find("S1"), std::string::npos) << l.message;
    }

    // Follow-ups after 10, 30 and 90 s.
    for (int seconds : {10, 20, 60}) {
        const auto before = requests_to("/protected/user/me");
        ASSERT_TRUE(eventually([&] { return clock.pending_timers() > 0; }));
        clock.advance(std::chrono::seconds(seconds - 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(requests_to("/protected/user/me"), before);
        clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(eventually([&] { return requests_to("/protected/user/me") == before + 1; }))
            << seconds;
    }
    ASSERT_TRUE(eventually([&] { return accounts().size() == 4; }));
}

TEST_F(AccountActorTest, StoredSessionStates) {
    struct Case {
        const char* what;
        int status;  // 0: the service cannot be reached
        std::vector<store::AccountStatus> published;
        bool rows_kept;
    };
    using S = store::AccountStatus;
    for (const auto& c : std::vector<Case>{
             {"service down", 0, {S::Offline}, true},
             {"rejected", 401, {S::Offline, S::LoggedOut}, false},
             {"other status", 500, {S::Offline}, true},
             {"confirmed", 200, {S::Offline, S::LoggedIn}, true},
         }) {
        SCOPED_TRACE(c.what);
        AccountActorTest::TearDown();
        fs::remove(database());
        store_values({"S0", "u0", std::nullopt, std::nullopt});
        setenv("VELMORA_API_BASE_URL",
               c.status == 0 ? "http://127.0.0.1:1" : server.base_url().c_str(), 1);
        user_me(c.status, R"({"id":"u0","email":"e"})");
        CommandSink local(rt.executor());
        AccountActorContext context;
        context.commands = local.sender();
        context.database_path = database();
        context.vault = vault;
        context.clock = &clock;
        auto h = create_account_actor(rt.executor(), std::move(context));
        const bool fails = c.status == 0 || c.status == 500;
        ASSERT_TRUE(eventually([&] {
            return local.commands().size() == c.published.size() &&
                   (!fails || logged(log::Level::Error, "Failed to refresh account data: "));
        }));
        auto commands = local.commands();
        for (std::size_t i = 0; i < c.published.size(); ++i)
            EXPECT_EQ(commands[i].kind.as_account_update().account.status, c.published[i]);
        auto first = commands[0].kind.as_account_update().account;
        EXPECT_EQ(first.account_id, "u0");
        EXPECT_FALSE(first.email);
        EXPECT_EQ(stored_values().credential.has_value(), c.rows_kept);
        if (c.status == 500) {
            EXPECT_TRUE(logged(log::Level::Error,
                               "Failed to refresh account data: Failed to fetch user me: "
                               "status_code=500, message="));
        }
        server.clear_requests();
        logs = log::LogCapture();
    }
}

TEST_F(AccountActorTest, AnOlderPlainSessionIsUsedAndSealedAtTheNextSave) {
    // A plain value, as stored before sessions were sealed.
    ASSERT_TRUE(on_database([](sqlite_manager::Connection& c) {
                    return store_persistence::set_value_text(
                        c, store_persistence::KeyValueTable::Account, "account_session",
                        "\"plain\"");
                }).ok());
    user_me(200, R"({"id":"u","email":"e"})");
    start();
    ASSERT_TRUE(eventually([&] { return accounts().size() == 2; }));
    EXPECT_EQ(server.requests().at(0).header("Cookie"), "velmora-login-session=plain");
    ASSERT_TRUE(eventually([&] {
        auto row = raw_row("account_session");
        return row && row->rfind("\"vlcred1:", 0) == 0;
    }));
}

TEST_F(AccountActorTest, SignInWhoseUserRequestFailsKeepsTheSessionInMemoryOnly) {
    store_values({"OLD", "u0", "e0", std::nullopt});
    user_me(401, "");
    start();
    // Start-up: the stored session is rejected and the table emptied.
    ASSERT_TRUE(eventually([&] { return accounts().size() == 2; }));
    ASSERT_TRUE(eventually([&] { return !stored_values().credential; }));

    server.set("POST", "/auth/token-login", {.status = 204, .headers = session_cookie("NEW")});
    user_me(500, "boom");
    ASSERT_TRUE(rt.block_on(handle->authorize("T")).ok());
    ASSERT_TRUE(eventually([&] {
        return logged(log::Level::Error,
                      "Failed to handle account actor request: Failed to fetch user me: "
                      "status_code=500, message=boom");
    }));
    EXPECT_EQ(accounts().size(), 2u);
    EXPECT_FALSE(stored_values().credential);
    EXPECT_EQ(clock.pending_timers(), 0u);  // no follow-ups

    // The held session is the new one: a logout sends it, and any status signs out locally.
    server.set("POST", "/auth/logout", {.status = 500});
    ASSERT_TRUE(rt.block_on(handle->request_account_logout()).ok());
    ASSERT_TRUE(eventually([&] { return accounts().size() == 3; }));
    EXPECT_EQ(accounts().back().status, store::AccountStatus::LoggedOut);
    auto seen = server.requests();
    EXPECT_EQ(seen.back().target, "/auth/logout");
    EXPECT_EQ(seen.back().header("Cookie"), "velmora-login-session=NEW");

    // Without a session a logout only warns.
    const auto before = server.requests().size();
    ASSERT_TRUE(rt.block_on(handle->request_account_logout()).ok());
    ASSERT_TRUE(eventually(
        [&] { return logged(log::Level::Warn, "Requested logout but no session found"); }));
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(AccountActorTest, RejectedSignInChangesNothing) {
    server.set("POST", "/auth/token-login", {.status = 200});
    start();
    ASSERT_TRUE(rt.block_on(handle->authorize("T")).ok());
    ASSERT_TRUE(eventually([&] {
        return logged(log::Level::Error,
                      "Failed to handle account actor request: No session cookie found");
    }));
    EXPECT_TRUE(accounts().empty());
    EXPECT_EQ(requests_to("/protected/user/me"), 0u);
}

}  // namespace
}  // namespace velmora::account_actor
