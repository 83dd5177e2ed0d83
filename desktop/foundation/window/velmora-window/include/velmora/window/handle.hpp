#pragma once

// The one way into the window manager from other threads: requests are stamped and posted into
// the event loop; outcomes come back only as events on the two broadcasts.

#include <functional>
#include <optional>
#include <vector>

#include "velmora/json/value.hpp"
#include "velmora/pellix/event_loop.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/window/requests.hpp"

namespace velmora::window {

inline constexpr std::size_t kEventCapacity = 128;

// Where requests for the window manager go: the event loop's proxy, or (in tests) a function.
class ManagerProxy {
public:
    ManagerProxy() = default;
    explicit ManagerProxy(pellix::EventLoopProxy<StampedRequest> proxy);
    explicit ManagerProxy(std::function<Status(StampedRequest)> post);

    // Fails with "Tried to wake up a closed `EventLoop`" once the loop has ended.
    Status post(StampedRequest request) const;

private:
    std::optional<pellix::EventLoopProxy<StampedRequest>> proxy_;
    std::function<Status(StampedRequest)> post_;
};

// Posts a request stamped now; a failure is logged and the request dropped.
void send_window_request(const ManagerProxy& proxy, runtime::Clock& clock,
                         WindowManagerRequest request);

// The JSON value of a push (keys in byte order at every level).
Result<json::Value> serialize_main_event_payload(const MainEventPayload& payload);

class WindowManagerHandle {
public:
    WindowManagerHandle(ManagerProxy proxy, runtime::BroadcastSender<WindowManagerEvent> events,
                        runtime::BroadcastSender<IPCWebEvent> ipc_events,
                        runtime::Clock& clock = runtime::steady_clock());

    // Waits for the reply: the new window's id or the creation error. Never call it on the
    // event-loop thread.
    Result<WindowId> create_window(WindowOptions options) const;
    void post_channel_data(std::vector<ChannelFrame> frames) const;
    void show_window(WindowId id) const;
    void hide_window(WindowId id) const;
    void activate_window(WindowId id) const;
    void close_window(WindowId id) const;
    void set_window_transparency(WindowId id, std::optional<double> transparency) const;
    void update_app_menu(std::vector<WindowMenuItem> items) const;
    void show_context_menu(std::vector<WindowMenuItem> items, WindowId id) const;
    void show_app_menu(WindowId id) const;
    void all_windows_noop() const;
    void exit_event_loop() const;
    void open_devtools() const;
    // Fails only when the payload cannot be turned into JSON; nothing is posted then.
    Status send_window_event(std::optional<WindowId> target, const MainEventPayload& payload) const;
    void send_window_request(WindowManagerRequest request) const;

    runtime::BroadcastReceiver<WindowManagerEvent> subscribe_events() const;
    runtime::BroadcastReceiver<IPCWebEvent> subscribe_ipc_events() const;
    const ManagerProxy& proxy() const { return proxy_; }
    runtime::Clock& clock() const { return *clock_; }

private:
    ManagerProxy proxy_;
    runtime::BroadcastSender<WindowManagerEvent> events_;
    runtime::BroadcastSender<IPCWebEvent> ipc_events_;
    runtime::Clock* clock_;
};

}  // namespace velmora::window
