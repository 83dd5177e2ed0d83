#include "process/main/runtime/actors/local_capture/settings.hpp"

#include "velmora/log/log.hpp"

namespace velmora::local_capture_actor {

LocalCaptureSettings read_local_capture_settings(const store::StoreView& view) {
    auto guard = view.lock().try_read();
    if (!guard) {
        log::error(kLogTarget,
                   "Failed to read store manager view for local capture settings: the store is "
                   "being written");
        return {};
    }
    const auto& settings = (**guard).root.settings;
    return {settings.preserve_original_cursor, settings.show_screen_capture_overlay,
            settings.enable_retained_native_video_samples, settings.enable_screen_capture_refresh};
}

}  // namespace velmora::local_capture_actor
