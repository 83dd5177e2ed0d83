#pragma once

// Messages that pages post: a command becomes an IPCWebEvent on the IPC broadcast, a control
// request becomes a window-manager request for the posting window.

#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "velmora/window/gpu.hpp"
#include "velmora/window/handle.hpp"

namespace velmora::window {

// The windows whose "stale-snapshot" request waits in the manager's queue: a page that asks
// again meanwhile adds nothing (one snapshot answers them all).
class StaleSnapshotLatch {
public:
    // True when no request for the window is queued yet (and now one is).
    bool try_queue(WindowId id);
    void taken(WindowId id);

private:
    std::mutex mutex_;
    std::set<WindowId> queued_;
};

// What every window's message handler holds.
struct WindowContext {
    ManagerProxy proxy;
    runtime::BroadcastSender<IPCWebEvent> ipc_events;
    runtime::Clock* clock = &runtime::steady_clock();
    std::shared_ptr<StaleSnapshotLatch> stale = std::make_shared<StaleSnapshotLatch>();
    // The channels and frames of the video views, shared by every window.
    std::shared_ptr<GpuContext> gpu = create_gpu_context();
};

// Reads one posted text and routes it; failures are only logged.
void handle_webview_ipc_message(const WindowContext& context, WindowId window_id,
                                std::string_view body);

}  // namespace velmora::window
