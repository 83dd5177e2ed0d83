#include "velmora/window/resource.hpp"

#include <webkit2/webkit2.h>

#include <string_view>

#include "velmora/pellix/event_loop.hpp"

namespace velmora::window {
namespace {

void finish(WebKitURISchemeRequest* request, ResourceResponse response) {
    auto* bytes = new std::vector<std::uint8_t>(std::move(response.body));
    GBytes* data = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
    webkit_uri_scheme_response_set_status(answer, response.status, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(data);
    g_object_unref(request);
}

}  // namespace

Responder::Responder(WebKitURISchemeRequest* request) : request_(request) {
    if (request_) g_object_ref(request_);
}

Responder::Responder(Responder&& other) noexcept
    : request_(std::exchange(other.request_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        Responder dropped(std::move(*this));
        request_ = std::exchange(other.request_, nullptr);
    }
    return *this;
}

Responder::~Responder() {
    if (!request_) return;
    WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
    pellix::run_on_event_loop_thread([request] {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "No response");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        g_object_unref(request);
    });
}

void Responder::respond(ResourceResponse response) {
    if (!request_) return;
    WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
    auto* held = new ResourceResponse(std::move(response));
    pellix::run_on_event_loop_thread([request, held] {
        finish(request, std::move(*held));
        delete held;
    });
}

ResourceSender start_resource_manager() {
    auto [tx, rx] = runtime::channel<ResourceRequest>(kResourceQueueCapacity);
    return std::move(tx);  // no server yet: the receiver goes, every request is refused
}

void handle_custom_protocol_request(const ResourceSender& sender,
                                    std::shared_ptr<const std::filesystem::path> bundle_path,
                                    CustomProtocolRequest request, Responder responder) {
    ResourceRequest queued{std::move(request), std::move(bundle_path), std::move(responder)};
    if (sender.try_send(std::move(queued)) == runtime::TrySend::Sent) return;
    constexpr std::string_view text = "Service Unavailable";
    queued.responder.respond(ResourceResponse{503,
                                              {{"Content-Type", "text/plain"}},
                                              std::vector<std::uint8_t>(text.begin(), text.end())});
}

}  // namespace velmora::window
