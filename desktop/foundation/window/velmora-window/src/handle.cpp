#include "velmora/window/handle.hpp"

#include <fmt/format.h>

#include "velmora/json/writer.hpp"
#include "velmora/log/log.hpp"

namespace velmora::window {
namespace {
constexpr const char* kTarget = "velmora_window::handle";
}

ManagerProxy::ManagerProxy(pellix::EventLoopProxy<StampedRequest> proxy)
    : proxy_(std::move(proxy)) {}

ManagerProxy::ManagerProxy(std::function<Status(StampedRequest)> post) : post_(std::move(post)) {}

Status ManagerProxy::post(StampedRequest request) const {
    if (post_) return post_(std::move(request));
    if (!proxy_) return Err(pellix::kClosedLoopText);
    if (auto failed = proxy_->send_user_event(std::move(request))) return Err(failed->text);
    return {};
}

void send_window_request(const ManagerProxy& proxy, runtime::Clock& clock,
                         WindowManagerRequest request) {
    Status posted = proxy.post(StampedRequest{std::move(request), clock.now()});
    if (!posted.ok())
        log::error(kTarget, "failed to send packet to window manager event loop: {}",
                   posted.error().message());
}

Result<json::Value> serialize_main_event_payload(const MainEventPayload& payload) {
    std::string text;
    json::Writer writer(text);
    write_sorted(writer, payload);
    return json::parse(text);
}

WindowManagerHandle::WindowManagerHandle(ManagerProxy proxy,
                                         runtime::BroadcastSender<WindowManagerEvent> events,
                                         runtime::BroadcastSender<IPCWebEvent> ipc_events,
                                         runtime::Clock& clock)
    : proxy_(std::move(proxy)),
      events_(std::move(events)),
      ipc_events_(std::move(ipc_events)),
      clock_(&clock) {}

void WindowManagerHandle::send_window_request(WindowManagerRequest request) const {
    window::send_window_request(proxy_, *clock_, std::move(request));
}

Result<WindowId> WindowManagerHandle::create_window(WindowOptions options) const {
    auto [tx, rx] = runtime::oneshot<Result<WindowCreationResult>>();
    send_window_request(request::CreateWindow{std::move(options), std::move(tx)});
    Result<Result<WindowCreationResult>> reply = rx.blocking_recv();
    if (!reply.ok()) return Err(std::move(reply).error());
    Result<WindowCreationResult> created = std::move(reply).value();
    if (!created.ok()) return Err(std::move(created).error());
    return created->id;
}

void WindowManagerHandle::post_channel_data(std::vector<ChannelFrame> frames) const {
    send_window_request(request::PushChannelData{std::move(frames)});
}
void WindowManagerHandle::show_window(WindowId id) const {
    send_window_request(request::Show{id});
}
void WindowManagerHandle::hide_window(WindowId id) const {
    send_window_request(request::Hide{id});
}
void WindowManagerHandle::activate_window(WindowId id) const {
    send_window_request(request::Activate{id});
}
void WindowManagerHandle::close_window(WindowId id) const {
    send_window_request(request::CloseWindow{id});
}
void WindowManagerHandle::set_window_transparency(WindowId id,
                                                  std::optional<double> transparency) const {
    send_window_request(request::SetTransparency{id, transparency});
}
void WindowManagerHandle::update_app_menu(std::vector<WindowMenuItem> items) const {
    send_window_request(request::UpdateAppMenu{std::move(items)});
}
void WindowManagerHandle::show_context_menu(std::vector<WindowMenuItem> items, WindowId id) const {
    send_window_request(request::ShowContextMenu{id, std::move(items)});
}
void WindowManagerHandle::show_app_menu(WindowId id) const {
    send_window_request(request::ShowMenu{id});
}
void WindowManagerHandle::all_windows_noop() const {
    send_window_request(request::AllWindowsNoop{});
}
void WindowManagerHandle::exit_event_loop() const {
    send_window_request(request::Exit{});
}
void WindowManagerHandle::open_devtools() const {
    send_window_request(request::OpenDevtools{});
}

Status WindowManagerHandle::send_window_event(std::optional<WindowId> target,
                                              const MainEventPayload& payload) const {
    json::Value value = VELMORA_TRY(serialize_main_event_payload(payload));
    send_window_request(request::SendIpcMessage{target, std::move(value)});
    return {};
}

runtime::BroadcastReceiver<WindowManagerEvent> WindowManagerHandle::subscribe_events() const {
    return events_.subscribe();
}
runtime::BroadcastReceiver<IPCWebEvent> WindowManagerHandle::subscribe_ipc_events() const {
    return ipc_events_.subscribe();
}

namespace {
std::string number(double v) {
    std::string text = fmt::format("{}", v);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}
}  // namespace

std::string debug_text(const WindowManagerEvent& e) {
    using namespace event;
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, OpenFileRequested>)
                return fmt::format("OpenFileRequested({:?})", v.path);
            else if constexpr (std::is_same_v<T, DeepLinkRequested>)
                return fmt::format("DeepLinkRequested({:?})", v.url);
            else if constexpr (std::is_same_v<T, CloseWindowRequested>)
                return fmt::format("CloseWindowRequested({})", v.id);
            else if constexpr (std::is_same_v<T, CriticalError>)
                return fmt::format("CriticalError({:?})", v.error ? v.error->chain_text() : "");
            else if constexpr (std::is_same_v<T, MenuClicked>)
                return fmt::format("MenuClicked({:?})", v.id);
            else if constexpr (std::is_same_v<T, WindowMoved>)
                return fmt::format("WindowMoved {{ id: {}, x: {}, y: {} }}", v.id, number(v.x),
                                   number(v.y));
            else if constexpr (std::is_same_v<T, WindowResized>)
                return fmt::format("WindowResized {{ id: {}, width: {}, height: {} }}", v.id,
                                   number(v.width), number(v.height));
            else if constexpr (std::is_same_v<T, WindowVisibilityChanged>)
                return fmt::format("WindowVisibilityChanged {{ id: {}, visible: {} }}", v.id,
                                   v.visible);
            else if constexpr (std::is_same_v<T, WindowClosed>)
                return fmt::format("WindowClosed({})", v.id);
            else
                return fmt::format("StaleSnapshot({})", v.id);
        },
        e);
}

}  // namespace velmora::window
