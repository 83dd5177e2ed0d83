#include "velmora/http/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "velmora/http/loopback_server.hpp"
#include "velmora/runtime/runtime.hpp"

using namespace velmora;
using namespace velmora::http;
using velmora::http::testing::LoopbackServer;
using velmora::http::testing::Reply;
using velmora::runtime::Task;

namespace {

struct Fetched {
    int status = 0;
    std::vector<Header> headers;
    std::string body;
};

class HttpTest : public ::testing::Test {
protected:
    runtime::Runtime rt{{.worker_threads = 2}};

    // Sends and reads the whole body; the error text on failure.
    Result<Fetched> fetch(Request req, ClientOptions options = {}) {
        return rt.block_on([](Request req, ClientOptions options) -> Task<Result<Fetched>> {
            Client client(std::move(options));
            auto reply = co_await client.send(std::move(req));
            if (!reply.ok()) co_return Err(std::move(reply).error());
            Fetched f{reply->status(), reply->headers(), {}};
            auto body = co_await reply->read_all();
            if (!body.ok()) co_return Err(std::move(body).error());
            f.body = std::move(*body);
            co_return f;
        }(std::move(req), std::move(options)));
    }
};

TEST_F(HttpTest, GetKeepsStatusHeadersInOrderAndSendsOurHeaders) {
    LoopbackServer server;
    ASSERT_TRUE(server.ready());
    server.set("GET", "/a",
               {.status = 503,
                .headers = {{"X-B", "2"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}},
                .body = "down"});
    auto r = fetch({.url = server.base_url() + "/a?q=%41b", .headers = {{"X-Test", "yes"}}});
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "down");
    std::vector<Header> cookies;
    for (auto& h : r->headers)
        if (h.name == "Set-Cookie" || h.name == "X-B") cookies.push_back(h);
    EXPECT_EQ(cookies,
              (std::vector<Header>{{"X-B", "2"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}));

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/a?q=%41b");
    EXPECT_EQ(seen[0].header("User-Agent"), "Velmora/0.14.1");
    EXPECT_EQ(seen[0].header("X-Test"), "yes");
    EXPECT_FALSE(seen[0].header("Cookie"));
}

TEST_F(HttpTest, BodiesFromMemoryAndFromAFile) {
    LoopbackServer server;
    ASSERT_TRUE(server.ready());
    server.set("POST", "/json", {.status = 204});
    server.set("PUT", "/upload", {.status = 200, .body = "ok"});

    auto r = fetch({.method = "POST",
                    .url = server.base_url() + "/json",
                    .headers = {{"Content-Type", "application/json"}},
                    .body = std::string(R"({"token":"t1"})")});
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(r->status, 204);

    auto file = std::filesystem::temp_directory_path() / "velmora-http-upload.bin";
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    std::ofstream(file, std::ios::binary) << big;
    r = fetch({.method = "PUT",
               .url = server.base_url() + "/upload",
               .headers = {{"Content-Type", "application/zip"}},
               .body = FileBody{file}});
    std::filesystem::remove(file);
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(r->body, "ok");

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, R"({"token":"t1"})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_EQ(seen[1].header("Content-Type"), "application/zip");
    EXPECT_EQ(seen[1].header("Content-Length"), std::to_string(big.size()));
    EXPECT_TRUE(seen[1].body == big);

    // A bodiless POST carries no content type of curl's choosing.
    server.set("POST", "/logout", {.status = 500});
    r = fetch({.method = "POST", .url = server.base_url() + "/logout"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 500);
    seen = server.requests();
    EXPECT_FALSE(seen.back().header("Content-Type"));
    EXPECT_EQ(seen.back().header("Content-Length").value_or("0"), "0");
}

TEST_F(HttpTest, RefusesOtherSchemesAndRemotePlainHttpBeforeSending) {
    struct Case {
        std::string url;
        bool allowed;
    };
    for (auto& c : std::vector<Case>{{"https://example.com/x", true},
                                     {"http://127.0.0.1:9/x", true},
                                     {"http://127.1.2.3/x", true},
                                     {"http://localhost:80/x", true},
                                     {"http://[::1]:8080/x", true},
                                     {"HTTP://LOCALHOST/x", true},
                                     {"http://example.com/x", false},
                                     {"http://127.0.0.1.example.com/x", false},
                                     {"http://10.0.0.1/x", false},
                                     {"ftp://127.0.0.1/x", false},
                                     {"file:///etc/passwd", false},
                                     {"gopher://localhost/x", false},
                                     {"not a url", false}}) {
        EXPECT_EQ(check_url_allowed(c.url).ok(), c.allowed) << c.url;
    }
    auto r = fetch({.url = "http://example.com/x"});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find("Refusing plain http"), std::string::npos);
}

TEST_F(HttpTest, RedirectsStayOnTheSchemeAndCookiesStayOnTheOrigin) {
    LoopbackServer server;
    ASSERT_TRUE(server.ready());
    auto other_origin = "http://localhost:" + std::to_string(server.port());
    server.set("GET", "/same", {.status = 302, .headers = {{"Location", "/final"}}});
    server.set("GET", "/away", {.status = 307, .headers = {{"Location", other_origin + "/final"}}});
    server.set("GET", "/tls", {.status = 301, .headers = {{"Location", "https://localhost/x"}}});
    server.set("GET", "/ftp", {.status = 301, .headers = {{"Location", "ftp://localhost/x"}}});
    server.set("GET", "/loop", {.status = 302, .headers = {{"Location", "/loop"}}});
    server.set("POST", "/post", {.status = 303, .headers = {{"Location", "/final"}}});
    server.set("GET", "/final", {.status = 200, .body = "done"});
    std::vector<Header> cookie = {{"Cookie", "velmora-login-session=s"}};

    auto r = fetch({.url = server.base_url() + "/same", .headers = cookie});
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(r->body, "done");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].header("Cookie"), "velmora-login-session=s");

    server.clear_requests();
    r = fetch({.url = server.base_url() + "/away", .headers = cookie});
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Cookie"), "velmora-login-session=s");
    EXPECT_FALSE(seen[1].header("Cookie"));

    for (auto path : {"/tls", "/ftp"}) {
        r = fetch({.url = server.base_url() + path});
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_NE(r.error().message().find("another scheme"), std::string::npos);
    }

    server.clear_requests();
    r = fetch({.url = server.base_url() + "/loop"});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find("Too many redirects"), std::string::npos);
    EXPECT_EQ(server.requests().size(), 11u);

    server.clear_requests();
    r = fetch({.method = "POST", .url = server.base_url() + "/post", .body = std::string("x")});
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].body, "");
}

TEST_F(HttpTest, BodiesReadWholeStopAtOneMebibyte) {
    LoopbackServer server;
    ASSERT_TRUE(server.ready());
    server.set("GET", "/limit", {.repeat = kMaxReplyBody});
    server.set("GET", "/over", {.repeat = kMaxReplyBody + 1});
    auto r = fetch({.url = server.base_url() + "/limit"});
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(r->body.size(), kMaxReplyBody);
    r = fetch({.url = server.base_url() + "/over"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Reply body exceeds 1 MiB");
}

TEST_F(HttpTest, StreamsLargeBodiesAndDropsTransfersThatAreLetGo) {
    LoopbackServer server;
    ASSERT_TRUE(server.ready());
    constexpr std::size_t kBig = 48u << 20;
    server.set("GET", "/big", {.repeat = kBig});
    Client client({}, rt.executor());
    // Read slowly: the transfer waits for the reader instead of buffering the whole body.
    auto total = rt.block_on([](Client& client, std::string url) -> Task<Result<std::size_t>> {
        Request req{.url = url};
        auto reply = co_await client.send(std::move(req));
        if (!reply.ok()) co_return Err(std::move(reply).error());
        std::size_t n = 0;
        for (;;) {
            auto piece = co_await reply->next_chunk();
            if (!piece.ok()) co_return Err(std::move(piece).error());
            if (!*piece) co_return n;
            n += (*piece)->size();
        }
    }(client, server.base_url() + "/big"));
    ASSERT_TRUE(total.ok()) << total.error().full_text();
    EXPECT_EQ(*total, kBig);

    // Let a reply go after its first piece: its transfer ends at once.
    auto first = rt.block_on([](Client& client, std::string url) -> Task<Result<std::size_t>> {
        Request req{.url = url};
        auto reply = co_await client.send(std::move(req));
        if (!reply.ok()) co_return Err(std::move(reply).error());
        auto piece = co_await reply->next_chunk();
        if (!piece.ok() || !*piece) co_return Err("no first piece");
        co_return (*piece)->size();
    }(client, server.base_url() + "/big"));
    ASSERT_TRUE(first.ok());
    for (int i = 0; i < 200 && client.transfers_in_flight() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(client.transfers_in_flight(), 0u);

    // The client still works afterwards.
    server.set("GET", "/small", {.body = "s"});
    auto again = rt.block_on([](Client& client, std::string url) -> Task<Result<std::string>> {
        Request req{.url = url};
        auto reply = co_await client.send(std::move(req));
        if (!reply.ok()) co_return Err(std::move(reply).error());
        co_return co_await reply->read_all();
    }(client, server.base_url() + "/small"));
    ASSERT_TRUE(again.ok()) << again.error().full_text();
    EXPECT_EQ(*again, "s");
}

TEST_F(HttpTest, RequestTimeLimitEndsASlowReply) {
    LoopbackServer server;
    ASSERT_TRUE(server.ready());
    server.set("GET", "/slow", {.body = "late", .delay_seconds = 3});
    auto r = fetch({.url = server.base_url() + "/slow", .timeout = std::chrono::milliseconds(300)});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().full_text().find("/slow"), std::string::npos);
}

TEST_F(HttpTest, HttpsWithTheTestAuthorityAndNotWithoutIt) {
    LoopbackServer server(/*tls=*/true);
    ASSERT_TRUE(server.ready());
    server.set("GET", "/me", {.body = "secure"});
    auto r = fetch({.url = server.base_url() + "/me"}, {.ca_file = server.ca_file()});
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    EXPECT_EQ(r->body, "secure");
    // The system store does not know the test certificate.
    r = fetch({.url = server.base_url() + "/me"});
    EXPECT_FALSE(r.ok());
}

TEST_F(HttpTest, ConnectionRefusedIsATransportError) {
    int port;
    {
        LoopbackServer server;
        ASSERT_TRUE(server.ready());
        port = server.port();
    }
    auto r = fetch({.url = "http://127.0.0.1:" + std::to_string(port) + "/x"});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find("error sending request"), std::string::npos);
}

}  // namespace
