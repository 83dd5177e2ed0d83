#pragma once

// HTTP(S) requests driven by the run time's Asio context: libcurl's multi-socket interface does
// the protocol work, Asio watches its sockets and its timer, so no request holds a thread while
// it waits on the network.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::http {

// Sent as `User-Agent` with every request.
inline constexpr std::string_view kUserAgent = "Velmora/0.14.1";
// The most a reply body read whole may hold (`Response::read_all`).
inline constexpr std::size_t kMaxReplyBody = std::size_t{1} << 20;
// Redirects followed per request.
inline constexpr int kMaxRedirects = 10;

struct Header {
    std::string name;
    std::string value;
    friend bool operator==(const Header&, const Header&) = default;
};

// A request body read from a file as the transfer asks for it (large uploads).
struct FileBody {
    std::filesystem::path path;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    // No body, a body held in memory, or a file streamed from disk.
    std::variant<std::monostate, std::string, FileBody> body;
    // The whole request, connection to last byte (zero: no limit).
    std::chrono::milliseconds timeout{0};
    // The transfer ends when it moves fewer than `low_speed_limit` bytes per second for
    // `low_speed_time` (zero: no such limit).
    std::size_t low_speed_limit = 0;
    std::chrono::seconds low_speed_time{0};
};

struct ClientOptions {
    std::chrono::milliseconds connect_timeout{30000};
    // A CA bundle to trust in place of the system store. Tests only: a loopback server with a
    // certificate of its own.
    std::optional<std::filesystem::path> ca_file;
};

namespace detail {
struct Transfer;
class Engine;
}  // namespace detail

// A reply whose status line and headers have arrived; the body follows through `next_chunk`.
// Dropping it drops the transfer.
class Response {
public:
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    int status() const noexcept;
    // Every header of the final reply, in the order received.
    const std::vector<Header>& headers() const noexcept;
    // The first header of that name (letters in any case).
    std::optional<std::string_view> header(std::string_view name) const;
    // The URL that answered (after redirects).
    const std::string& url() const noexcept;

    // The next piece of the body as it arrives; nothing once the body has ended; an error when
    // the transfer failed. The transfer waits while unread pieces pile up.
    runtime::Task<Result<std::optional<std::string>>> next_chunk();
    // The whole body; fails with "Reply body exceeds 1 MiB" past `limit` bytes (or the limit in
    // bytes when another one is given).
    runtime::Task<Result<std::string>> read_all(std::size_t limit = kMaxReplyBody);

private:
    friend class Client;
    explicit Response(std::shared_ptr<detail::Transfer> t);
    std::shared_ptr<detail::Transfer> transfer_;
};

// Copies share one connection pool. Make it inside a run time (or pass its executor).
class Client {
public:
    explicit Client(ClientOptions options = {}, runtime::Executor ex = {});
    ~Client();
    Client(const Client&);
    Client& operator=(const Client&);

    // Sends the request and yields the reply once its headers are in, whatever its status.
    // Redirects are followed (at most 10, never to another scheme); a `Cookie` or
    // `Authorization` header is dropped once a redirect leaves the first URL's origin. Only
    // https, or http to a loopback host, is spoken: any other URL fails before a byte leaves.
    runtime::Task<Result<Response>> send(Request request);

    // Transfers started and not yet ended or dropped (for tests and diagnostics).
    std::size_t transfers_in_flight() const noexcept;

private:
    std::shared_ptr<detail::Engine> engine_;
};

// Succeeds for https URLs and for http URLs to a loopback host (localhost, 127.0.0.0/8, ::1);
// fails with the reason for anything else.
Status check_url_allowed(std::string_view url);

// "scheme://host:port" of a URL (lower-case scheme and host, default port filled in); empty when
// the URL does not parse.
std::string url_origin(std::string_view url);

}  // namespace velmora::http
