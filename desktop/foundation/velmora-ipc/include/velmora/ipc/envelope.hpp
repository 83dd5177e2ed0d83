#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/base/result.hpp"
#include "velmora/ipc/model/envelopes.hpp"
#include "velmora/json/raw.hpp"

namespace velmora::ipc {

// The envelopes of every IPC frame (their forms are the schema's, model/envelopes.model),
// externally tagged in JSON: a variant without data is the string of its name, any other an
// object with the name as its single key.
//
// `Payload` and `Args` carry their message as JSON text: one complete JSON value that the frame
// reader has checked like any other JSON, handed to the protocol's reader as it came. Protocol
// writers produce it with the keys of every object in byte order (the sorted writer of the JSON
// core), so the wire shows sorted keys as the peers expect; readers never depend on key order.

// The bytes of one frame body as the reader received them (malloc'd, so that a large body
// grows in place as it arrives).
class FrameBody {
public:
    FrameBody() = default;
    explicit FrameBody(std::string_view bytes);
    // Adopts memory from malloc.
    FrameBody(char* data, std::size_t size) : data_(data), size_(size) {}

    std::string_view view() const noexcept { return {data_.get(), size_}; }

private:
    struct Free {
        void operator()(char* p) const noexcept;
    };
    std::unique_ptr<char, Free> data_;
    std::size_t size_ = 0;
};

// The JSON text of a `Payload` or `Args`. A frame read from a socket keeps its whole body and
// the text points into it, so that a large message is never copied out of the frame it came in.
using JsonText = json::RawValue;

// From a service process or an external client to the main process.
class IpcServiceFrame {
public:
    using Kind = wire::IpcServiceFrame::Kind;

    explicit IpcServiceFrame(wire::IpcServiceFrame form) : form_(std::move(form)) {}
    static IpcServiceFrame register_channel(std::uint32_t id) {
        return IpcServiceFrame(wire::IpcServiceFrame::make_register(id));
    }
    static IpcServiceFrame ready() {
        return IpcServiceFrame(wire::IpcServiceFrame::make_ready({}));
    }
    static IpcServiceFrame payload(JsonText json) {
        return IpcServiceFrame(wire::IpcServiceFrame::make_payload(std::move(json)));
    }

    Kind kind() const noexcept { return form_.kind(); }
    std::uint32_t channel_id() const noexcept {  // Register
        return form_.is_register() ? form_.as_register() : 0;
    }
    std::string_view json() const noexcept {  // Payload
        return form_.is_payload() ? form_.as_payload().text() : std::string_view();
    }
    JsonText take_json() && noexcept {
        return form_.is_payload() ? std::move(form_.as_payload()) : JsonText();
    }
    const wire::IpcServiceFrame& form() const noexcept { return form_; }

    friend bool operator==(const IpcServiceFrame& a, const IpcServiceFrame& b) {
        return a.form_ == b.form_;
    }

private:
    wire::IpcServiceFrame form_;
};

// From the main process to a service.
class IpcMainFrame {
public:
    using Kind = wire::IpcMainFrame::Kind;

    explicit IpcMainFrame(wire::IpcMainFrame form) : form_(std::move(form)) {}
    static IpcMainFrame args(JsonText json) {
        return IpcMainFrame(wire::IpcMainFrame::make_args(std::move(json)));
    }
    static IpcMainFrame payload(JsonText json) {
        return IpcMainFrame(wire::IpcMainFrame::make_payload(std::move(json)));
    }
    static IpcMainFrame exit() { return IpcMainFrame(wire::IpcMainFrame::make_exit({})); }

    Kind kind() const noexcept { return form_.kind(); }
    std::string_view json() const noexcept {  // Args, Payload
        if (form_.is_args()) return form_.as_args().text();
        return form_.is_payload() ? form_.as_payload().text() : std::string_view();
    }
    JsonText take_json() && noexcept {
        if (form_.is_args()) return std::move(form_.as_args());
        return form_.is_payload() ? std::move(form_.as_payload()) : JsonText();
    }
    const wire::IpcMainFrame& form() const noexcept { return form_; }

    friend bool operator==(const IpcMainFrame& a, const IpcMainFrame& b) {
        return a.form_ == b.form_;
    }

private:
    wire::IpcMainFrame form_;
};

// "Register", "Ready", "Payload" / "Args", "Payload", "Exit".
std::string_view ipc_service_frame_name(const IpcServiceFrame& frame) noexcept;
std::string_view ipc_main_frame_name(const IpcMainFrame& frame) noexcept;

// Compact JSON text, appended to `out`.
void serialize_ipc_service_frame(const IpcServiceFrame& frame, std::string& out);
void serialize_ipc_main_frame(const IpcMainFrame& frame, std::string& out);

// One envelope from a frame body: exactly one JSON value (whitespace around it allowed). The
// body is kept as the storage of the message's JSON text.
Result<IpcServiceFrame> parse_ipc_service_frame(FrameBody body);
Result<IpcMainFrame> parse_ipc_main_frame(FrameBody body);
// The same on text (copied).
Result<IpcServiceFrame> parse_ipc_service_frame(std::string_view text);
Result<IpcMainFrame> parse_ipc_main_frame(std::string_view text);

// A second launch's request to the running main process.
struct IpcExternalMessage {
    enum class Kind { RequestOpenProject, RequestOpenDeepLink };

    Kind kind = Kind::RequestOpenProject;
    std::string text;  // project_path or deep_link

    static IpcExternalMessage open_project(std::string path) {
        return {Kind::RequestOpenProject, std::move(path)};
    }
    static IpcExternalMessage open_deep_link(std::string link) {
        return {Kind::RequestOpenDeepLink, std::move(link)};
    }

    friend bool operator==(const IpcExternalMessage&, const IpcExternalMessage&) = default;
};

// {"RequestOpenProject":{"project_path":…}} or {"RequestOpenDeepLink":{"deep_link":…}}.
Result<std::string> external_message_to_json(const IpcExternalMessage& message);
Result<IpcExternalMessage> external_message_from_json(std::string_view json);

// Text for log lines: the path, or the deep link with its sign-in token masked.
std::string describe_external_message(const IpcExternalMessage& message);

}  // namespace velmora::ipc
