#pragma once
// The registry through which the actors that show video (playback, player, source preview) hand
// frames to the window manager and tell the store of every framebuffer's size once it changes.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/runtime/channel.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store_core/manager.hpp"
#include "velmora/window/handle.hpp"

namespace velmora::framebuffer {

inline constexpr std::string_view kLogTarget = "velmora::process::main::runtime::framebuffer";

// One frame of a framebuffer, named by its id ("playback", ...).
struct FramebufferFrame {
    std::string id;
    window::VideoSamplePtr frame;
};

class FramebufferRegistry {
public:
    FramebufferRegistry(window::WindowManagerHandle manager,
                        std::shared_ptr<store::StoreManager> store,
                        runtime::Sender<store::GenericCommand> commands)
        : manager_(std::move(manager)), store_(std::move(store)), commands_(std::move(commands)) {}

    // Test hook: the lock of the size table (holding it makes updates skip their metadata).
    std::mutex& metadata_lock() { return mutex_; }

private:
    friend void update_framebuffer(FramebufferRegistry& registry,
                                   std::vector<FramebufferFrame> frames);

    window::WindowManagerHandle manager_;
    std::shared_ptr<store::StoreManager> store_;
    runtime::Sender<store::GenericCommand> commands_;
    std::mutex mutex_;
    // Only grows: an id keeps its last size for the registry's lifetime.
    std::map<std::string, store::FramebufferMetadata> metadata_;
};

// Hands the frames to the window manager and reports new ids and changed sizes to the command
// actor as `app.framebuffer.metadata.update`. Never waits and never fails: failures are logged.
void update_framebuffer(FramebufferRegistry& registry, std::vector<FramebufferFrame> frames);

}  // namespace velmora::framebuffer
