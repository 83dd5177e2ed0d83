#pragma once

// The `velmora` scheme of every web view: each request goes to the resource server's queue
// with a responder that may answer from any thread (the answer is finished on the loop thread).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmora/runtime/channel.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace velmora::window {

inline constexpr std::size_t kResourceQueueCapacity = 10000;

struct ResourceResponse {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};

// Answers one request once. Callable from any thread; dropped unanswered, the request fails.
class Responder {
public:
    explicit Responder(WebKitURISchemeRequest* request);  // loop thread; takes a reference
    Responder(Responder&& other) noexcept;
    Responder& operator=(Responder&& other) noexcept;
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    void respond(ResourceResponse response);

private:
    WebKitURISchemeRequest* request_ = nullptr;
};

// A request as the page made it: "velmora://" + mode + path and query.
struct CustomProtocolRequest {
    std::string uri;
    std::string method;
};

struct ResourceRequest {
    CustomProtocolRequest request;
    std::shared_ptr<const std::filesystem::path> bundle_path;  // BundleDir content only
    Responder responder;
};

using ResourceSender = runtime::Sender<ResourceRequest>;

// The queue of the resource server and the thread that serves it. Until a server is started
// the queue has no receiver and every request is answered 503.
ResourceSender start_resource_manager();

// Queues the request for the resource server; a closed or full queue answers 503.
void handle_custom_protocol_request(const ResourceSender& sender,
                                    std::shared_ptr<const std::filesystem::path> bundle_path,
                                    CustomProtocolRequest request, Responder responder);

}  // namespace velmora::window
