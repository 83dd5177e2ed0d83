#include "velmora/window/resource.hpp"

#include <gio/gunixinputstream.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "velmora/log/log.hpp"
#include "velmora/pellix/event_loop.hpp"

namespace velmora::window {
namespace {

constexpr std::string_view kTarget = "velmora_window::resource";

void finish(WebKitURISchemeRequest* request, ProtocolResponse response) {
    GInputStream* stream = nullptr;
    gint64 length = 0;
    if (response.file) {
        // The file is streamed from its open descriptor, never read whole.
        length = static_cast<gint64>(response.file.length());
        stream = g_unix_input_stream_new(response.file.release(), TRUE);
    } else {
        auto* bytes = new std::vector<std::uint8_t>(std::move(response.body));
        GBytes* data = g_bytes_new_with_free_func(
            bytes->data(), bytes->size(),
            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
        length = static_cast<gint64>(g_bytes_get_size(data));
        stream = g_memory_input_stream_new_from_bytes(data);
        g_bytes_unref(data);
    }
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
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
    g_object_unref(request);
}

}  // namespace

Responder::Responder(WebKitURISchemeRequest* request) : request_(request) {
    if (request_) g_object_ref(request_);
}

Responder::Responder(std::function<void(ProtocolResponse)> answer) : answer_(std::move(answer)) {}

Responder::Responder(Responder&& other) noexcept
    : request_(std::exchange(other.request_, nullptr)), answer_(std::exchange(other.answer_, {})) {}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        Responder dropped(std::move(*this));
        request_ = std::exchange(other.request_, nullptr);
        answer_ = std::exchange(other.answer_, {});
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

void Responder::respond(ProtocolResponse response) {
    if (answer_) {
        std::exchange(answer_, {})(std::move(response));
        return;
    }
    if (!request_) return;
    WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
    auto* held = new ProtocolResponse(std::move(response));
    pellix::run_on_event_loop_thread([request, held] {
        finish(request, std::move(*held));
        delete held;
    });
}

void handle_custom_protocol_request(const ResourceSender& sender,
                                    std::shared_ptr<const std::filesystem::path> bundle_path,
                                    CustomProtocolRequest request, Responder responder) {
    ResourceManagerMessage queued{
        message::Handle{std::move(request), std::move(bundle_path), std::move(responder)}};
    const runtime::TrySend sent =
        sender ? sender.try_send(std::move(queued)) : runtime::TrySend::Closed;
    if (sent == runtime::TrySend::Sent) return;
    const bool full = sent == runtime::TrySend::Full;
    log::error(kTarget, "unable to handle resource manager request: channel is {}",
               full ? "full" : "closed");
    const std::string_view text =
        full ? "resource manager is at capacity" : "resource manager is not running";
    std::get<message::Handle>(queued).responder.respond(
        ProtocolResponse{full ? std::uint16_t{429} : std::uint16_t{503},
                         {},
                         std::vector<std::uint8_t>(text.begin(), text.end()),
                         {}});
}

}  // namespace velmora::window
