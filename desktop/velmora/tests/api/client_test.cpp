#include "api/client/client.hpp"
#include "api/feedback/report.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "velmora/http/loopback_server.hpp"
#include "velmora/runtime/runtime.hpp"

using namespace velmora;
using namespace velmora::api;
using velmora::http::testing::LoopbackServer;
using velmora::runtime::Task;

namespace {

class ApiClientTest : public ::testing::Test {
protected:
    runtime::Runtime rt{{.worker_threads = 2}};
    LoopbackServer server;

    void SetUp() override { ASSERT_TRUE(server.ready()); }

    ApiClient client(std::optional<std::string> session = std::nullopt) {
        return ApiClient(server.base_url(), std::move(session));
    }
    template <typename F>
    auto run(F f) {
        return rt.block_on(f());
    }
};

TEST(SessionCookie, Extraction) {
    struct Case {
        const char* header;
        std::optional<std::string> session;  // none: "No session cookie found"
    };
    for (auto& c : std::vector<Case>{
             {"velmora-login-session=abc; Path=/; HttpOnly", "abc"},
             {"other=1; velmora-login-session=xyz", "xyz"},
             {"velmora-login-session=", ""},
             {"other=1; Path=/", std::nullopt},
             {"velmora-login-session=avelmora-login-session=b", "a"},
             {"velmora-login-session=tail", "tail"},
         }) {
        auto r = extract_session_cookie(c.header);
        if (c.session) {
            ASSERT_TRUE(r.ok()) << c.header;
            EXPECT_EQ(*r, *c.session) << c.header;
        } else {
            ASSERT_FALSE(r.ok()) << c.header;
            EXPECT_EQ(r.error().message(), "No session cookie found");
        }
    }
    EXPECT_EQ(extract_session_cookie("velmora-login-session=\xc3\xa9").error().message(),
              "failed to convert header to a str");
}

TEST_F(ApiClientTest, TokenLoginTakesTheSessionOfTheFirstSetCookie) {
    struct Case {
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> session;
        std::string error;
    };
    for (auto& c : std::vector<Case>{
             {200, {{"Set-Cookie", "velmora-login-session=s1; Path=/"}}, "s1", ""},
             {204, {{"Set-Cookie", "velmora-login-session=s2"}}, "s2", ""},
             {200, {}, std::nullopt, "No session cookie found"},
             {200,
              {{"Set-Cookie", "a=1"}, {"Set-Cookie", "velmora-login-session=late"}},
              std::nullopt,
              "No session cookie found"},
             {401,
              {{"Set-Cookie", "velmora-login-session=x"}},
              std::nullopt,
              "Failed to login with token"},
             {500, {}, std::nullopt, "Failed to login with token"},
         }) {
        server.set("POST", "/auth/token-login", {.status = c.status, .headers = c.headers});
        auto [status, session] = run([&]() -> Task<std::pair<Status, std::optional<std::string>>> {
            auto api = client();
            auto s = co_await api.login_with_token("tok\"en");
            co_return std::make_pair(std::move(s), api.session());
        });
        if (c.session) {
            ASSERT_TRUE(status.ok()) << c.status << " " << status.error().message();
            EXPECT_EQ(session, c.session);
        } else {
            ASSERT_FALSE(status.ok()) << c.status;
            EXPECT_EQ(status.error().message(), c.error);
            EXPECT_FALSE(session);
        }
    }
    auto seen = server.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].target, "/auth/token-login");
    EXPECT_EQ(seen[0].body, R"({"token":"tok\"en"})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(seen[0].header("Cookie"));
}

TEST_F(ApiClientTest, LogoutSucceedsOnAnyStatusAndSendsTheCookie) {
    server.set("POST", "/auth/logout", {.status = 500, .body = "boom"});
    auto [status, session] = run([&]() -> Task<std::pair<Status, std::optional<std::string>>> {
        auto api = client("s-9");
        auto s = co_await api.logout();
        co_return std::make_pair(std::move(s), api.session());
    });
    ASSERT_TRUE(status.ok());
    EXPECT_FALSE(session);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Cookie"), "velmora-login-session=s-9");
    EXPECT_EQ(seen[0].body, "");
}

TEST_F(ApiClientTest, UserRequestMapsStatusesToApiErrors) {
    struct Case {
        int status;
        std::string body;
        ApiError::Kind kind;
    };
    for (auto& c : std::vector<Case>{{401, "whatever", ApiError::Kind::Unauthorized},
                                     {503, "down", ApiError::Kind::Status},
                                     {200, R"({"id":"u1"})", ApiError::Kind::Other},
                                     {200, "not json", ApiError::Kind::Other}}) {
        server.set("GET", "/protected/user/me", {.status = c.status, .body = c.body});
        auto r = run([&]() -> Task<ApiResult<app::UserMeResponse>> {
            auto api = client("s");
            co_return co_await api.get_user_me();
        });
        ASSERT_FALSE(r.ok()) << c.status << " " << c.body;
        EXPECT_EQ(r.error().kind(), c.kind) << c.status << " " << c.body;
        if (c.kind == ApiError::Kind::Status) {
            EXPECT_EQ(r.error().status_code(), 503);
            EXPECT_EQ(r.error().message(), "down");
        }
        if (c.body == R"({"id":"u1"})")
            EXPECT_NE(r.error().to_error().message().find("missing field `email`"),
                      std::string::npos);
    }

    server.set("GET", "/protected/user/me",
               {.body = R"({"id":"u1","email":"a@b.c","picture_url":null,"plan":{"x":[1]}})"});
    auto r = run([&]() -> Task<ApiResult<app::UserMeResponse>> {
        auto api = client();
        co_return co_await api.get_user_me();
    });
    ASSERT_TRUE(r.ok()) << r.error().to_error().full_text();
    EXPECT_EQ(r.value().id, "u1");
    EXPECT_EQ(r.value().email, "a@b.c");
    EXPECT_FALSE(r.value().picture_url);
    // Without a session no cookie goes out.
    EXPECT_FALSE(server.requests().back().header("Cookie"));
}

TEST_F(ApiClientTest, BaseUrlIsJoinedByPlainConcatenation) {
    server.set("GET", "//protected/user/me", {.body = R"({"id":"u","email":"e"})"});
    setenv("VELMORA_API_BASE_URL", (server.base_url() + "/").c_str(), 1);
    auto r = run([&]() -> Task<ApiResult<app::UserMeResponse>> {
        auto api = ApiClient::create(std::nullopt);
        co_return co_await api.get_user_me();
    });
    unsetenv("VELMORA_API_BASE_URL");
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().back().target, "//protected/user/me");
    ASSERT_TRUE(r.ok()) << r.error().to_error().full_text();
    EXPECT_EQ(server.requests().back().target, "//protected/user/me");
}

TEST(ApiClientTls, UserRequestOverHttps) {
    runtime::Runtime rt({.worker_threads = 2});
    LoopbackServer server(/*tls=*/true);
    ASSERT_TRUE(server.ready());
    server.set("GET", "/protected/user/me",
               {.body = R"({"id":"u","email":"e","picture_url":"p"})"});
    auto r = rt.block_on([&]() -> Task<ApiResult<app::UserMeResponse>> {
        ApiClient api(server.base_url(), "s", {.ca_file = server.ca_file()});
        co_return co_await api.get_user_me();
    }());
    ASSERT_TRUE(r.ok()) << r.error().to_error().full_text();
    EXPECT_EQ(r.value().picture_url, "p");
    EXPECT_EQ(server.requests().back().header("Cookie"), "velmora-login-session=s");
}

TEST(RequestBodies, FeedbackReportAndTokenLogin) {
    app::FeedbackReportRequest report;
    report.type = app::FeedbackReportType::Bug;
    report.severity = 1;
    report.context = "app";
    report.description = "Velmora: 0.14.1, OS: Linux (6.1.0 - Debian)\n\nit \"broke\" \\";
    report.hasAttachment = true;
    EXPECT_EQ(
        write_feedback_report_body_json(report),
        R"({"email":null,"type":"bug","severity":1,"context":"app","description":)"
        R"("Velmora: 0.14.1, OS: Linux (6.1.0 - Debian)\n\nit \"broke\" \\","hasAttachment":true})");
    report.email = "a@b.c";
    report.type = app::FeedbackReportType::Idea;
    report.severity = 0;
    EXPECT_NE(write_feedback_report_body_json(report).find(
                  R"("email":"a@b.c","type":"idea","severity":0)"),
              std::string::npos);
    EXPECT_EQ(write_token_login_body_json({"t1"}), R"({"token":"t1"})");
    // The token never shows in debug text.
    EXPECT_EQ(app::debug_text(app::TokenLoginRequest{"secret"}).find("secret"), std::string::npos);
}

TEST(RequestBodies, FeedbackReportFromTheDraft) {
    SystemInfo system{"Linux", "6.1.0", "Debian GNU/Linux 12 (bookworm)"};
    struct Case {
        store::FeedbackReportKind kind;
        std::optional<std::string> email;
        app::FeedbackReportType type;
        int severity;
        std::optional<std::string> sent_email;
    };
    for (auto& c : std::vector<Case>{
             {store::FeedbackReportKind::Idea, std::nullopt, app::FeedbackReportType::Idea, 0,
              std::nullopt},
             {store::FeedbackReportKind::Bug, "  a@b.c\t", app::FeedbackReportType::Bug, 1,
              "a@b.c"},
             {store::FeedbackReportKind::UrgentBug, "   ", app::FeedbackReportType::Bug, 2,
              std::nullopt},
             // No-break and ideographic spaces are white space too; the inner one stays.
             {store::FeedbackReportKind::Bug, "\xc2\xa0x y\xe3\x80\x80",
              app::FeedbackReportType::Bug, 1, "x y"},
         }) {
        auto r = feedback_report_request(c.kind, c.email, "text", system);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.severity, c.severity);
        EXPECT_EQ(r.email, c.sent_email);
        EXPECT_EQ(r.context, "app");
        EXPECT_TRUE(r.hasAttachment);
        EXPECT_EQ(r.description,
                  "Velmora: 0.14.1, OS: Linux (6.1.0 - Debian GNU/Linux 12 (bookworm))\n\ntext");
    }
}

}  // namespace
