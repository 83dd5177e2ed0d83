#pragma once

// The client of the maker's web service (HTTPS, JSON): sign in with a token, sign out, fetch the
// signed-in user, send feedback reports. It carries the base URL and, once signed in, the
// session cookie, which goes with every request to the base URL. One client serves one
// operation of its caller; separate clients share nothing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velmora/app/model/api.hpp"
#include "velmora/base/result.hpp"
#include "velmora/http/client.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::api {

inline constexpr std::string_view kSessionCookieName = "velmora-login-session";
// JSON requests end after this long in all.
inline constexpr std::chrono::seconds kJsonRequestTimeLimit{60};

// The failure of a request whose reply is read as JSON.
class ApiError {
public:
    enum class Kind : std::uint8_t { Unauthorized, Status, Other };

    static ApiError unauthorized() { return ApiError(Kind::Unauthorized, 401, {}, {}); }
    static ApiError status(std::uint16_t code, std::string message) {
        return ApiError(Kind::Status, code, std::move(message), {});
    }
    static ApiError other(Error cause) { return ApiError(Kind::Other, 0, {}, std::move(cause)); }

    Kind kind() const noexcept { return kind_; }
    std::uint16_t status_code() const noexcept { return status_code_; }
    const std::string& message() const noexcept { return message_; }
    // The underlying error of `Other`.
    const Error& cause() const noexcept { return cause_; }

    // "Unauthorized", "Status code 503: down", or the underlying error of `Other`.
    Error to_error() const;

private:
    ApiError(Kind k, std::uint16_t code, std::string message, Error cause)
        : kind_(k), status_code_(code), message_(std::move(message)), cause_(std::move(cause)) {}
    Kind kind_;
    std::uint16_t status_code_;
    std::string message_;
    Error cause_;
};

// A JSON reply's record or its `ApiError`.
template <typename T>
class ApiResult {
public:
    ApiResult(T value) : v_(std::move(value)) {}
    ApiResult(ApiError error) : v_(std::move(error)) {}
    bool ok() const noexcept { return v_.index() == 0; }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const ApiError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, ApiError> v_;
};

class ApiClient {
public:
    // `new`: the base URL from `paths::api_base_url` (read now), the given session and a new
    // HTTP client. `options` lets tests trust a loopback server's own certificate.
    static ApiClient create(std::optional<std::string> session, http::ClientOptions options = {});
    ApiClient(std::string base_url, std::optional<std::string> session,
              http::ClientOptions options = {});

    const std::string& base_url() const noexcept { return base_url_; }
    const std::optional<std::string>& session() const noexcept { return session_; }
    // The HTTP client, for requests that go elsewhere (the archive upload).
    http::Client& http() noexcept { return client_; }

    // The common request step: base URL followed directly by the path; a body is sent as
    // "application/json"; the session cookie when there is a session. Any status is a reply.
    runtime::Task<Result<http::Response>> send_request(std::string method, std::string path,
                                                       std::optional<std::string> json_body);

    // POST /auth/token-login; keeps the session of the reply's first `Set-Cookie`.
    runtime::Task<Status> login_with_token(std::string token);
    // POST /auth/logout; any reply clears the session.
    runtime::Task<Status> logout();
    // GET /protected/user/me.
    runtime::Task<ApiResult<app::UserMeResponse>> get_user_me();
    // POST /feedback/report with the report body.
    runtime::Task<ApiResult<app::FeedbackReportResponse>> send_feedback_report(
        app::FeedbackReportRequest request);

private:
    std::string base_url_;
    std::optional<std::string> session_;
    http::Client client_;
};

// The session cookie's value in a `Set-Cookie` value: the text after the first
// "velmora-login-session=" up to its next occurrence or the end, cut at the first ';'. Fails
// with "No session cookie found" without the marker, and with the header-text error when the
// value is not visible ASCII.
Result<std::string> extract_session_cookie(std::string_view set_cookie);

// Reads a reply as JSON: 2xx is read whole (1 MiB at most) and parsed, 401 is `Unauthorized`
// unread, any other status is `Status` with the body as text.
template <typename T>
runtime::Task<ApiResult<T>> read_json_reply(http::Response reply) {
    const int status = reply.status();
    if (status == 401) co_return ApiError::unauthorized();
    auto body = co_await reply.read_all();
    if (!body.ok()) co_return ApiError::other(std::move(body).error());
    if (status < 200 || status > 299)
        co_return ApiError::status(static_cast<std::uint16_t>(status), std::move(*body));
    auto value = json::from_text<T>(*body);
    if (!value.ok()) co_return ApiError::other(std::move(value).error());
    co_return std::move(*value);
}

// The body writers: compact JSON in declared key order.
std::string write_token_login_body_json(const app::TokenLoginRequest& request);
std::string write_feedback_report_body_json(const app::FeedbackReportRequest& request);

}  // namespace velmora::api
