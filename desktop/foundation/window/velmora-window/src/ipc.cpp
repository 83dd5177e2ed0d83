#include "velmora/window/ipc.hpp"

#include "velmora/json/reader.hpp"
#include "velmora/log/log.hpp"

namespace velmora::window {
namespace {

constexpr const char* kTarget = "velmora_window::ipc";

std::optional<WindowManagerRequest> control_request(WindowId id, ControlRequest&& control) {
    switch (control.kind()) {
        case ControlRequest::Kind::UpdateFramebufferViews:
            return request::UpdateFramebufferViews{
                id, std::move(control.as_update_framebuffer_views().updates)};
        case ControlRequest::Kind::ToggleMaximize:
            return request::ToggleMaximize{id};
        case ControlRequest::Kind::StartDragging:
            return request::StartDragging{id};
        case ControlRequest::Kind::Close:
            return request::CloseWindow{id};
        case ControlRequest::Kind::Minimize:
            return request::Minimize{id};
        case ControlRequest::Kind::Shortcut: {
            auto& s = control.as_shortcut();
            return request::Shortcut{s.ctrl, s.shift, s.meta, s.alt, std::move(s.code)};
        }
        case ControlRequest::Kind::SetMinSize:
            return request::SetMinSize{id, control.as_set_min_size().width,
                                       control.as_set_min_size().height};
        case ControlRequest::Kind::SetSize:
            return request::SetSize{id, control.as_set_size().width, control.as_set_size().height};
        case ControlRequest::Kind::StaleSnapshot:
            return request::StaleSnapshot{id};
    }
    return std::nullopt;
}

}  // namespace

bool StaleSnapshotLatch::try_queue(WindowId id) {
    std::lock_guard lock(mutex_);
    return queued_.insert(id).second;
}

void StaleSnapshotLatch::taken(WindowId id) {
    std::lock_guard lock(mutex_);
    queued_.erase(id);
}

void handle_webview_ipc_message(const WindowContext& context, WindowId window_id,
                                std::string_view body) {
    Result<IPCMessage> parsed = json::from_text<IPCMessage>(body);
    if (!parsed.ok()) {
        log::error(kTarget, "Failed to parse IPC request: {}", parsed.error().message());
        return;
    }
    IPCMessage message = std::move(parsed).value();
    if (message.is_ipc()) {
        Result<store::GenericCommand> command =
            json::from_value<store::GenericCommand>(std::move(message.as_ipc().message));
        if (!command.ok()) {
            log::error(kTarget, "Failed to parse IPC message: {}", command.error().message());
            return;
        }
        Result<std::size_t> sent = context.ipc_events.send(
            IPCWebEvent{WebEventPayload{std::move(command).value()}, window_id});
        if (!sent.ok())
            log::error(kTarget, "Failed to send IPC message: {}", sent.error().message());
        return;
    }
    std::optional<WindowManagerRequest> request =
        control_request(window_id, std::move(message.as_control().message));
    if (!request) return;
    const bool stale = std::holds_alternative<request::StaleSnapshot>(*request);
    if (stale && context.stale && !context.stale->try_queue(window_id)) return;
    Status posted = context.proxy.post(StampedRequest{std::move(*request), context.clock->now()});
    if (!posted.ok()) {
        if (stale && context.stale) context.stale->taken(window_id);
        log::error(kTarget, "Failed to forward IPC request: {}", posted.error().message());
    }
}

}  // namespace velmora::window
