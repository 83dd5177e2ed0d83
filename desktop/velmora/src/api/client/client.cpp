#include "api/client/client.hpp"

#include "paths/paths.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::api {

Error ApiError::to_error() const {
    switch (kind_) {
        case Kind::Unauthorized:
            return Error("Unauthorized");
        case Kind::Status:
            return Error("Status code " + std::to_string(status_code_) + ": " + message_);
        case Kind::Other:
            return cause_;
    }
    return cause_;
}

ApiClient ApiClient::create(std::optional<std::string> session, http::ClientOptions options) {
    return ApiClient(paths::api_base_url(), std::move(session), std::move(options));
}

ApiClient::ApiClient(std::string base_url, std::optional<std::string> session,
                     http::ClientOptions options)
    : base_url_(std::move(base_url)), session_(std::move(session)), client_(std::move(options)) {}

runtime::Task<Result<http::Response>> ApiClient::send_request(
    std::string method, std::string path, std::optional<std::string> json_body) {
    http::Request request;
    request.method = std::move(method);
    // Plain concatenation: a base URL ending in '/' gives a double slash, as configured.
    request.url = base_url_ + path;
    request.timeout = kJsonRequestTimeLimit;
    if (json_body) {
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = std::move(*json_body);
    }
    if (session_)
        request.headers.push_back({"Cookie", std::string(kSessionCookieName) + "=" + *session_});
    co_return co_await client_.send(std::move(request));
}

runtime::Task<Status> ApiClient::login_with_token(std::string token) {
    app::TokenLoginRequest body{std::move(token)};
    auto reply =
        co_await send_request("POST", "/auth/token-login", write_token_login_body_json(body));
    if (!reply.ok()) co_return Err(std::move(reply).error());
    if (reply->status() < 200 || reply->status() > 299) co_return Err("Failed to login with token");
    auto set_cookie = reply->header("Set-Cookie");
    if (!set_cookie) co_return Err("No session cookie found");
    auto session = extract_session_cookie(*set_cookie);
    if (!session.ok()) co_return Err(std::move(session).error());
    session_ = std::move(*session);
    co_return Status{};
}

runtime::Task<Status> ApiClient::logout() {
    auto reply = co_await send_request("POST", "/auth/logout", std::nullopt);
    if (!reply.ok()) co_return Err(std::move(reply).error());
    session_.reset();
    co_return Status{};
}

runtime::Task<ApiResult<app::UserMeResponse>> ApiClient::get_user_me() {
    auto reply = co_await send_request("GET", "/protected/user/me", std::nullopt);
    if (!reply.ok()) co_return ApiError::other(std::move(reply).error());
    co_return co_await read_json_reply<app::UserMeResponse>(std::move(*reply));
}

runtime::Task<ApiResult<app::FeedbackReportResponse>> ApiClient::send_feedback_report(
    app::FeedbackReportRequest request) {
    auto reply =
        co_await send_request("POST", "/feedback/report", write_feedback_report_body_json(request));
    if (!reply.ok()) co_return ApiError::other(std::move(reply).error());
    co_return co_await read_json_reply<app::FeedbackReportResponse>(std::move(*reply));
}

Result<std::string> extract_session_cookie(std::string_view value) {
    for (unsigned char c : value)
        if (!(c == '\t' || (c >= 0x20 && c < 0x7f)))
            return Err("failed to convert header to a str");
    const std::string marker = std::string(kSessionCookieName) + "=";
    auto at = value.find(marker);
    if (at == std::string_view::npos) return Err("No session cookie found");
    auto piece = value.substr(at + marker.size());
    piece = piece.substr(0, piece.find(marker));
    piece = piece.substr(0, piece.find(';'));
    return std::string(piece);
}

std::string write_token_login_body_json(const app::TokenLoginRequest& request) {
    return json::to_text(request);
}

std::string write_feedback_report_body_json(const app::FeedbackReportRequest& request) {
    return json::to_text(request);
}

}  // namespace velmora::api
