#pragma once

// A window-manager proxy that records what is posted (or refuses like an ended loop), and a
// subscribed IPC broadcast.

#include <condition_variable>
#include <mutex>
#include <vector>

#include "velmora/window/handle.hpp"
#include "velmora/window/ipc.hpp"

namespace velmora::window::testing {

class RecordingProxy {
public:
    ManagerProxy proxy() {
        return ManagerProxy([this](StampedRequest r) -> Status {
            std::lock_guard lock(mutex_);
            if (closed_) return Err(pellix::kClosedLoopText);
            posted_.push_back(std::move(r));
            cv_.notify_all();
            return {};
        });
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    std::vector<StampedRequest> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(posted_, {});
    }
    // Waits (at most a few seconds, so a fault fails instead of hanging) for n posts.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return posted_.size() >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<StampedRequest> posted_;
    bool closed_ = false;
};

}  // namespace velmora::window::testing
