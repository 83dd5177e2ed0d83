#pragma once

// The window manager: owns every window of the process on the main thread, inside the event
// loop, executes the requests other threads post and reports on its broadcast.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/window/handle.hpp"
#include "velmora/window/resource.hpp"
#include "velmora/window/webview_window.hpp"

namespace velmora::window {

struct ShellConfig {
    UiTarget ui_target = UiTarget::Bundled;
    std::string version;
    // Handlers besides "velmora" in every web view (inspection tools).
    std::vector<ExtraMessageHandler> extra_handlers;
    runtime::Clock* clock = &runtime::steady_clock();
};

// Frame pushes older than this when they are taken up are dropped; drops are reported at most
// every 10 seconds.
inline constexpr auto kStaleFrameAge = std::chrono::milliseconds(100);
inline constexpr auto kSkipReportInterval = std::chrono::seconds(10);
inline constexpr auto kFrameCopyBudget = std::chrono::milliseconds(30);

// The admission of requests: the skip report, then the staleness of frame pushes.
class RequestGate {
public:
    explicit RequestGate(runtime::TimePoint start) : last_report_(start) {}
    // False for a frame push taken up more than 100 ms after it was posted (counted).
    bool admit(const StampedRequest& request, runtime::TimePoint now);
    std::int32_t skipped() const { return skipped_; }

private:
    runtime::TimePoint last_report_;
    std::int32_t skipped_ = 0;
};

class WindowManager;
struct WindowManagerDeleter {
    void operator()(WindowManager* manager) const;
};
using WindowManagerPtr = std::unique_ptr<WindowManager, WindowManagerDeleter>;

struct WindowManagerParts {
    WindowManagerHandle handle;
    ResourceSender resources;
};

// On the main thread: the event loop, the broadcasts and the resource queue.
Result<std::pair<WindowManagerPtr, WindowManagerParts>> create_window_manager(ShellConfig config);

// Runs the loop on the main thread until the manager receives Exit; returns the exit code.
int run_window_manager(WindowManagerPtr manager);

}  // namespace velmora::window
