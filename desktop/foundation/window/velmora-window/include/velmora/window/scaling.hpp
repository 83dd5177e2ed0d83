#pragma once

// Repair of web views whose page width drifts from their window: after each resize a window is
// checked 100 ms and 1 s after the last resize of a burst; a page width more than 10 away from
// the window's logical client width asks for the resize workaround.

#include <cstdint>
#include <optional>
#include <string_view>

#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/window/handle.hpp"

namespace velmora::window {

// A decimal signed 32-bit integer: an optional sign, then ASCII digits only.
std::optional<std::int32_t> parse_inner_width(std::string_view text);

// What a running check keeps until the page answers.
struct ScalingCheck {
    ManagerProxy proxy;
    runtime::Clock* clock = &runtime::steady_clock();
    WindowId window_id = 0;
    double scale_factor = 1.0;
    std::int32_t window_inner_width = 0;
};

// The page's answer to "window.innerWidth".
void handle_page_inner_width(std::string_view result, const ScalingCheck& check);

using ScheduleSender = runtime::Sender<WindowId>;

// Starts the thread "webview-scaling-manager"; returns the sender of its schedule requests.
ScheduleSender spawn_webview_scaling_manager(ManagerProxy proxy,
                                             runtime::Clock& clock = runtime::steady_clock());

// Never blocks; a closed manager is logged.
void send_schedule_request(const ScheduleSender& sender, WindowId id);

}  // namespace velmora::window
