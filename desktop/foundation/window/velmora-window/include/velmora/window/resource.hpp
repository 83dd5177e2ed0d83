#pragma once

// The `velmora` scheme of every web view and the resource server behind it. Each request goes
// to the server's queue with a responder that may answer from any thread (a web view's answer
// is finished on the loop thread). The server thread "resource-manager" takes the queue one
// message at a time: `app` addresses are files of the web view's bundle directory, `resource`
// addresses go to the first registered handler that matches their name.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/window/requests.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace velmora::window {

inline constexpr std::size_t kResourceQueueCapacity = 10000;
// The origin of pages served in the `app` mode.
inline constexpr const char* kAppOrigin = "velmora://app";

// An open file sent as a stream of its known length; closes the descriptor when dropped.
class OpenFile {
public:
    OpenFile() = default;
    OpenFile(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
    OpenFile(OpenFile&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), length_(other.length_) {}
    OpenFile& operator=(OpenFile&& other) noexcept;
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int fd() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    std::uint64_t length() const noexcept { return length_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::uint64_t length_ = 0;
};

// One answer on the wire: status, headers and the body (bytes, or an open file streamed).
struct ProtocolResponse {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
    OpenFile file;  // when open, the body is this file's contents instead of `body`
};

// Answers one request once. Callable from any thread; dropped unanswered, a web view's request
// fails.
class Responder {
public:
    explicit Responder(WebKitURISchemeRequest* request);  // loop thread; takes a reference
    // An answer that goes to a function (tests, tools).
    explicit Responder(std::function<void(ProtocolResponse)> answer);
    Responder(Responder&& other) noexcept;
    Responder& operator=(Responder&& other) noexcept;
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    void respond(ProtocolResponse response);

private:
    WebKitURISchemeRequest* request_ = nullptr;
    std::function<void(ProtocolResponse)> answer_;
};

// A request as the page made it: "velmora://" + mode + path and query.
struct CustomProtocolRequest {
    std::string uri;
    std::string method;
};

// What a handler sees of a `resource` address: the first path segment and the others, still
// percent-encoded.
struct ResourceRequest {
    std::string name;
    std::vector<std::string> path;
};

namespace body {
struct Text {
    std::string text;
};
struct Bytes {
    std::vector<std::uint8_t> bytes;
};
struct File {
    std::filesystem::path path;
};
}  // namespace body
using ResourceBody = std::variant<body::Text, body::Bytes, body::File>;

struct ResourceResponse {
    std::string content_type;
    ResourceBody body;
};

struct ResourceManagerError {
    enum class Kind : std::uint8_t { BadRequest, NotFound, Other };
    Kind kind = Kind::Other;
    std::string message;

    static ResourceManagerError bad_request(std::string m) {
        return {Kind::BadRequest, std::move(m)};
    }
    static ResourceManagerError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
    static ResourceManagerError other(std::string m) { return {Kind::Other, std::move(m)}; }

    std::uint16_t status() const noexcept;
    // BadRequest("text"), NotFound("text") with the text's escapes; Other(text) as it is.
    std::string debug() const;
};

using ResourceOutcome = std::variant<ResourceResponse, ResourceManagerError>;

// What a handler answers for a name it does not serve: BadRequest "Unhandled service request: "
// and the name in double quotes (quotes, backslashes and control characters escaped).
ResourceManagerError unhandled_service_request(std::string_view name);

// Served by the resource server; shared, callable from any thread.
class ResourceHandler {
public:
    virtual ~ResourceHandler() = default;
    virtual bool matches(const ResourceRequest& request) const = 0;
    // Runs on the server's run time; the request stays alive until the task ends.
    virtual runtime::Task<ResourceOutcome> handle(const ResourceRequest& request) = 0;
};
using ResourceHandlerPtr = std::shared_ptr<ResourceHandler>;

namespace message {
struct Handle {
    CustomProtocolRequest request;
    std::shared_ptr<const std::filesystem::path> bundle_path;  // BundleDir content only
    Responder responder;
};
struct Register {
    ResourceHandlerPtr handler;
};
}  // namespace message
using ResourceManagerMessage = std::variant<message::Handle, message::Register>;

using ResourceSender = runtime::Sender<ResourceManagerMessage>;

struct ResourceManager {
    std::thread thread;
    ResourceSender sender;
};

// Creates the queue (10000) and starts the thread "resource-manager". `allow_any_origin` is set
// for the dev UI target.
Result<ResourceManager> spawn_resource_manager(runtime::BroadcastSender<WindowManagerEvent> events,
                                               bool allow_any_origin);

// Queues the request without waiting: a full queue answers 429, a closed one 503.
void handle_custom_protocol_request(const ResourceSender& sender,
                                    std::shared_ptr<const std::filesystem::path> bundle_path,
                                    CustomProtocolRequest request, Responder responder);

// Waits for room in the queue; fails with "failed to send resource manager request" when the
// server is gone.
runtime::Task<Status> register_resource_handler(ResourceSender sender, ResourceHandlerPtr handler);

// Pure pieces of the server, for its tests.
struct ProtocolAddress {
    std::string mode;
    std::string path;
};
std::variant<ProtocolAddress, ResourceManagerError> parse_protocol_address(std::string_view uri);
ResourceRequest parse_resource_request(std::string_view path);
std::string content_type_for_path(const std::filesystem::path& path);

// Whether the components of `inner` begin with all components of `outer` (both real paths).
bool path_lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace velmora::window
