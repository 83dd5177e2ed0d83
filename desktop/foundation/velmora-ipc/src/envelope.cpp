#include "velmora/ipc/envelope.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "envelope_text.hpp"
#include "json_text.hpp"
#include "velmora/ipc/deep_link.hpp"

namespace velmora::ipc {

namespace {

// One externally tagged envelope: the variant name and, for the object form, where its value
// starts.
struct Tagged {
    std::string name;
    std::optional<std::size_t> value;  // none: the bare string form
};

Result<Tagged> read_tagged(std::string_view text, std::string_view type_name,
                           std::string_view expected) {
    std::size_t pos = json::skip_whitespace(text, 0);
    if (pos >= text.size()) return json::unexpected_end();
    Tagged tagged;
    if (text[pos] == '"') {
        tagged.name = VELMORA_TRY(json::read_string(text, pos));
    } else if (text[pos] == '{') {
        pos = json::skip_whitespace(text, pos + 1);
        if (pos >= text.size()) return json::unexpected_end();
        if (text[pos] != '"') {
            return Err("invalid type: map, expected enum " + std::string(type_name) +
                       " with a single key");
        }
        tagged.name = VELMORA_TRY(json::read_string(text, pos));
        pos = json::skip_whitespace(text, pos);
        if (pos >= text.size() || text[pos] != ':') return Err("expected `:`");
        tagged.value = json::skip_whitespace(text, pos + 1);
    } else {
        return Err("invalid type: " + json::describe(text, pos) + ", expected enum " +
                   std::string(type_name));
    }
    if (tagged.name.empty() || expected.find("`" + tagged.name + "`") == std::string_view::npos) {
        return Err("unknown variant `" + tagged.name + "`, expected one of " +
                   std::string(expected));
    }
    return tagged;
}

// After the value of the object form: the closing brace, then nothing but whitespace.
Status finish_tagged(std::string_view text, std::size_t pos, bool object) {
    pos = json::skip_whitespace(text, pos);
    if (object) {
        if (pos >= text.size()) return json::unexpected_end();
        if (text[pos] != '}') return Err("invalid length 2, expected map with a single key");
        pos = json::skip_whitespace(text, pos + 1);
    }
    if (pos != text.size()) return json::trailing_characters();
    return ok();
}

// The value of a variant without data: only null is accepted in the object form.
Result<std::size_t> read_unit(std::string_view text, std::size_t pos) {
    if (text.substr(pos, 4) != "null") {
        return Err("invalid type: " + json::describe(text, pos) + ", expected unit");
    }
    return pos + 4;
}

// The value of a variant with data: where it starts and ends.
Result<std::pair<std::size_t, std::size_t>> read_data(const Tagged& tagged, std::string_view text) {
    if (!tagged.value) {
        return Err("invalid type: unit variant, expected newtype variant");
    }
    const std::size_t start = *tagged.value;
    const std::size_t end = VELMORA_TRY(json::skip_value(text, start));
    return std::pair{start, end};
}

constexpr std::string_view kServiceVariants = "`Register`, `Ready`, `Payload`";
constexpr std::string_view kMainVariants = "`Args`, `Payload`, `Exit`";

}  // namespace

std::string_view ipc_service_frame_name(const IpcServiceFrame& frame) noexcept {
    switch (frame.kind()) {
        case IpcServiceFrame::Kind::Register:
            return "Register";
        case IpcServiceFrame::Kind::Ready:
            return "Ready";
        case IpcServiceFrame::Kind::Payload:
            return "Payload";
    }
    return "";
}

std::string_view ipc_main_frame_name(const IpcMainFrame& frame) noexcept {
    switch (frame.kind()) {
        case IpcMainFrame::Kind::Args:
            return "Args";
        case IpcMainFrame::Kind::Payload:
            return "Payload";
        case IpcMainFrame::Kind::Exit:
            return "Exit";
    }
    return "";
}

namespace detail {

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

std::string JsonText::take() && {
    if (!in_body_ && offset_ == 0 && size_ == text_.size()) return std::move(text_);
    return std::string(view());
}

Result<IpcServiceFrame> parse_ipc_service_frame(std::string_view text) {
    return parse_ipc_service_frame(FrameBody(text));
}

Result<IpcMainFrame> parse_ipc_main_frame(std::string_view text) {
    return parse_ipc_main_frame(FrameBody(text));
}

Result<IpcServiceFrame> parse_ipc_service_frame(FrameBody body) {
    const std::string_view text = body.view();
    const auto tagged = VELMORA_TRY(read_tagged(text, "IpcServiceFrame", kServiceVariants));
    std::size_t end = 0;
    std::optional<IpcServiceFrame> frame;
    if (tagged.name == "Register") {
        if (!tagged.value) return Err("invalid type: unit variant, expected newtype variant");
        end = *tagged.value;
        frame = IpcServiceFrame::register_channel(VELMORA_TRY(json::read_u32(text, end)));
    } else if (tagged.name == "Ready") {
        end = tagged.value ? VELMORA_TRY(read_unit(text, *tagged.value)) : text.size();
        frame = IpcServiceFrame::ready();
    } else {
        const auto [start, stop] = VELMORA_TRY(read_data(tagged, text));
        end = stop;
        TRY(finish_tagged(text, end, true));
        return IpcServiceFrame::payload(JsonText(std::move(body), start, stop - start));
    }
    if (tagged.value) {
        TRY(finish_tagged(text, end, true));
    } else {
        TRY(finish_tagged(text, text.size(), false));
    }
    return std::move(*frame);
}

Result<IpcMainFrame> parse_ipc_main_frame(FrameBody body) {
    const std::string_view text = body.view();
    const auto tagged = VELMORA_TRY(read_tagged(text, "IpcMainFrame", kMainVariants));
    std::size_t end = 0;
    std::optional<IpcMainFrame> frame;
    if (tagged.name == "Exit") {
        end = tagged.value ? VELMORA_TRY(read_unit(text, *tagged.value)) : text.size();
        frame = IpcMainFrame::exit();
    } else {
        const auto [start, stop] = VELMORA_TRY(read_data(tagged, text));
        TRY(finish_tagged(text, stop, true));
        JsonText json(std::move(body), start, stop - start);
        return tagged.name == "Args" ? IpcMainFrame::args(std::move(json))
                                     : IpcMainFrame::payload(std::move(json));
    }
    TRY(finish_tagged(text, tagged.value ? end : text.size(), tagged.value.has_value()));
    return std::move(*frame);
}

Result<std::string> external_message_to_json(const IpcExternalMessage& message) {
    std::string out;
    const bool project = message.kind == IpcExternalMessage::Kind::RequestOpenProject;
    out += project ? "{\"RequestOpenProject\":{\"project_path\":"
                   : "{\"RequestOpenDeepLink\":{\"deep_link\":";
    json::write_string(out, message.text);
    out += "}}";
    return out;
}

Result<IpcExternalMessage> external_message_from_json(std::string_view text) {
    std::size_t pos = json::skip_whitespace(text, 0);
    if (pos >= text.size()) return json::unexpected_end();
    std::string name;
    std::optional<std::size_t> content;
    if (text[pos] == '"') {
        name = VELMORA_TRY(json::read_string(text, pos));
        if (json::skip_whitespace(text, pos) != text.size()) return json::trailing_characters();
    } else if (text[pos] == '{') {
        const std::size_t end = VELMORA_TRY(json::skip_value(text, pos));
        pos = json::skip_whitespace(text, pos + 1);
        if (text[pos] == '}') return Err("invalid length 0, expected map with a single key");
        name = VELMORA_TRY(json::read_string(text, pos));
        pos = json::skip_whitespace(text, pos);
        content = json::skip_whitespace(text, pos + 1);  // past ':'
        const std::size_t after =
            json::skip_whitespace(text, VELMORA_TRY(json::skip_value(text, *content)));
        if (after + 1 != end) return Err("invalid length 2, expected map with a single key");
        if (json::skip_whitespace(text, end) != text.size()) return json::trailing_characters();
    } else {
        return Err("invalid type: " + json::describe(text, pos) + ", expected string or map");
    }

    IpcExternalMessage::Kind kind;
    std::string_view field;
    if (name == "RequestOpenProject") {
        kind = IpcExternalMessage::Kind::RequestOpenProject;
        field = "project_path";
    } else if (name == "RequestOpenDeepLink") {
        kind = IpcExternalMessage::Kind::RequestOpenDeepLink;
        field = "deep_link";
    } else {
        return Err("unknown variant `" + name +
                   "`, expected `RequestOpenProject` or `RequestOpenDeepLink`");
    }
    if (!content) return Err("invalid type: unit variant, expected struct variant");
    pos = *content;
    if (text[pos] != '{') {
        return Err("invalid type: " + json::describe(text, pos) + ", expected struct variant");
    }
    std::optional<std::string> value;
    pos = json::skip_whitespace(text, pos + 1);
    while (text[pos] != '}') {
        const std::string key = VELMORA_TRY(json::read_string(text, pos));
        pos = json::skip_whitespace(text, json::skip_whitespace(text, pos) + 1);
        if (key == field) {
            if (value) return Err("duplicate field `" + std::string(field) + "`");
            if (text[pos] != '"') {
                return Err("invalid type: " + json::describe(text, pos) + ", expected a string");
            }
            value = VELMORA_TRY(json::read_string(text, pos));
        } else {
            pos = VELMORA_TRY(json::skip_value(text, pos));
        }
        pos = json::skip_whitespace(text, pos);
        if (text[pos] == ',') pos = json::skip_whitespace(text, pos + 1);
    }
    if (!value) return Err("missing field `" + std::string(field) + "`");
    return IpcExternalMessage{kind, std::move(*value)};
}

std::string describe_external_message(const IpcExternalMessage& message) {
    if (message.kind == IpcExternalMessage::Kind::RequestOpenProject) return message.text;
    return mask_deep_link_token(message.text);
}

}  // namespace velmora::ipc
