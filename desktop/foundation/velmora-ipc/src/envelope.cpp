#include "velmora/ipc/envelope.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "envelope_text.hpp"
#include "velmora/base/sign_in_token.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::ipc {

namespace {

// Reads one envelope of the schema from text: exactly one JSON value, whitespace around it
// allowed. Errors are the JSON core's texts without a position.
template <typename Form>
Result<Form> read_form(json::TextReader& r) {
    Form form;
    if (!read(r, form) || !r.finish()) return Err(r.error().message());
    return form;
}

// From a frame body: the body becomes the storage of the message's JSON text.
template <typename Form>
Result<Form> read_body(FrameBody body) {
    auto owner = std::make_shared<const FrameBody>(std::move(body));
    json::TextReader r(owner->view());
    r.share_input(owner);
    return read_form<Form>(r);
}

template <typename Form>
std::string_view variant_name(const Form& form, const model::TypeInfo& info) noexcept {
    return info.variants[form.index()].name;
}

}  // namespace

std::string_view ipc_service_frame_name(const IpcServiceFrame& frame) noexcept {
    return variant_name(frame.form(), wire::ipc_service_frame_type_info);
}

std::string_view ipc_main_frame_name(const IpcMainFrame& frame) noexcept {
    return variant_name(frame.form(), wire::ipc_main_frame_type_info);
}

namespace detail {

// The schema's forms, split around the message so that a large message is sent from where it
// lies (tests hold these to the generated writer).
std::string_view serialize_opening(const IpcServiceFrame& frame, std::string& out) {
    switch (frame.kind()) {
        case IpcServiceFrame::Kind::Register:
            out += "{\"Register\":";
            out += std::to_string(frame.channel_id());
            out += '}';
            return {};
        case IpcServiceFrame::Kind::Ready:
            out += "\"Ready\"";
            return {};
        case IpcServiceFrame::Kind::Payload:
            out += "{\"Payload\":";
            return "}";
    }
    return {};
}

std::string_view serialize_opening(const IpcMainFrame& frame, std::string& out) {
    switch (frame.kind()) {
        case IpcMainFrame::Kind::Args:
            out += "{\"Args\":";
            return "}";
        case IpcMainFrame::Kind::Payload:
            out += "{\"Payload\":";
            return "}";
        case IpcMainFrame::Kind::Exit:
            out += "\"Exit\"";
            return {};
    }
    return {};
}

}  // namespace detail

void serialize_ipc_service_frame(const IpcServiceFrame& frame, std::string& out) {
    const std::string_view closing = detail::serialize_opening(frame, out);
    out += frame.json();
    out += closing;
}

void serialize_ipc_main_frame(const IpcMainFrame& frame, std::string& out) {
    const std::string_view closing = detail::serialize_opening(frame, out);
    out += frame.json();
    out += closing;
}

FrameBody::FrameBody(std::string_view bytes)
    : data_(static_cast<char*>(std::malloc(bytes.empty() ? 1 : bytes.size()))),
      size_(bytes.size()) {
    if (!data_) throw std::bad_alloc();
    if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
}

void FrameBody::Free::operator()(char* p) const noexcept {
    std::free(p);
}

Result<IpcServiceFrame> parse_ipc_service_frame(std::string_view text) {
    return parse_ipc_service_frame(FrameBody(text));
}

Result<IpcMainFrame> parse_ipc_main_frame(std::string_view text) {
    return parse_ipc_main_frame(FrameBody(text));
}

Result<IpcServiceFrame> parse_ipc_service_frame(FrameBody body) {
    return IpcServiceFrame(VELMORA_TRY(read_body<wire::IpcServiceFrame>(std::move(body))));
}

Result<IpcMainFrame> parse_ipc_main_frame(FrameBody body) {
    return IpcMainFrame(VELMORA_TRY(read_body<wire::IpcMainFrame>(std::move(body))));
}

Result<std::string> external_message_to_json(const IpcExternalMessage& message) {
    const bool project = message.kind == IpcExternalMessage::Kind::RequestOpenProject;
    const auto form = project
                          ? wire::IpcExternalMessage::make_request_open_project({message.text})
                          : wire::IpcExternalMessage::make_request_open_deep_link({message.text});
    std::string out;
    json::Writer w(out);
    write(w, form);
    return out;
}

Result<IpcExternalMessage> external_message_from_json(std::string_view text) {
    json::TextReader r(text);
    auto form = VELMORA_TRY(read_form<wire::IpcExternalMessage>(r));
    if (form.is_request_open_project()) {
        return IpcExternalMessage::open_project(
            std::move(form.as_request_open_project().project_path));
    }
    return IpcExternalMessage::open_deep_link(
        std::move(form.as_request_open_deep_link().deep_link));
}

std::string describe_external_message(const IpcExternalMessage& message) {
    // A project path is outside input too: an upper-case sign-in link arrives as one.
    return mask_sign_in_token(message.text);
}

}  // namespace velmora::ipc
