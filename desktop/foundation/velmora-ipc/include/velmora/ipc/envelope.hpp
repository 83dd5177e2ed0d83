#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/base/result.hpp"

namespace velmora::ipc {

// The envelopes of every IPC frame, externally tagged in JSON: a variant without data is the
// string of its name, any other an object with the name as its single key.
//
// `Payload` and `Args` carry their message as JSON text: one complete JSON value that the frame
// reader has checked, handed to the protocol's reader as it came. Protocol writers produce it
// with the keys of every object in byte order (the sorted writer of the JSON core), so the wire
// shows sorted keys as the peers expect; readers never depend on key order.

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
// points into it, so that a large message is never copied out of the frame it came in.
class JsonText {
public:
    JsonText() = default;
    explicit JsonText(std::string text) : text_(std::move(text)), size_(text_.size()) {}
    JsonText(FrameBody body, std::size_t offset, std::size_t size)
        : body_(std::move(body)), in_body_(true), offset_(offset), size_(size) {}

    std::string_view view() const noexcept {
        return (in_body_ ? body_.view() : std::string_view(text_)).substr(offset_, size_);
    }
    // The text as a string of its own (no copy when it owns exactly its text).
    std::string take() &&;

    friend bool operator==(const JsonText& a, const JsonText& b) { return a.view() == b.view(); }

private:
    std::string text_;
    FrameBody body_;
    bool in_body_ = false;
    std::size_t offset_ = 0;
    std::size_t size_ = 0;
};

// From a service process or an external client to the main process.
class IpcServiceFrame {
public:
    enum class Kind { Register, Ready, Payload };

    static IpcServiceFrame register_channel(std::uint32_t id) { return {Kind::Register, id, {}}; }
    static IpcServiceFrame ready() { return {Kind::Ready, 0, {}}; }
    static IpcServiceFrame payload(std::string json) {
        return {Kind::Payload, 0, JsonText(std::move(json))};
    }
    static IpcServiceFrame payload(JsonText json) { return {Kind::Payload, 0, std::move(json)}; }

    Kind kind() const noexcept { return kind_; }
    std::uint32_t channel_id() const noexcept { return id_; }        // Register
    std::string_view json() const noexcept { return json_.view(); }  // Payload
    JsonText&& take_json() && noexcept { return std::move(json_); }

    friend bool operator==(const IpcServiceFrame&, const IpcServiceFrame&) = default;

private:
    IpcServiceFrame(Kind kind, std::uint32_t id, JsonText json)
        : kind_(kind), id_(id), json_(std::move(json)) {}
    Kind kind_;
    std::uint32_t id_;
    JsonText json_;
};

// From the main process to a service.
class IpcMainFrame {
public:
    enum class Kind { Args, Payload, Exit };

    static IpcMainFrame args(std::string json) { return {Kind::Args, JsonText(std::move(json))}; }
    static IpcMainFrame args(JsonText json) { return {Kind::Args, std::move(json)}; }
    static IpcMainFrame payload(std::string json) {
        return {Kind::Payload, JsonText(std::move(json))};
    }
    static IpcMainFrame payload(JsonText json) { return {Kind::Payload, std::move(json)}; }
    static IpcMainFrame exit() { return {Kind::Exit, {}}; }

    Kind kind() const noexcept { return kind_; }
    std::string_view json() const noexcept { return json_.view(); }  // Args, Payload
    JsonText&& take_json() && noexcept { return std::move(json_); }

    friend bool operator==(const IpcMainFrame&, const IpcMainFrame&) = default;

private:
    IpcMainFrame(Kind kind, JsonText json) : kind_(kind), json_(std::move(json)) {}
    Kind kind_;
    JsonText json_;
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
