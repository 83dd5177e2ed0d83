#pragma once
// The capture flags of the user settings, as the local capture actor reads them when it starts
// a capture service.

#include <string_view>

#include "velmora/store_core/view.hpp"

namespace velmora::local_capture_actor {

inline constexpr std::string_view kLogTarget =
    "velmora::process::main::runtime::actors::local_capture";

struct LocalCaptureSettings {
    bool preserve_original_cursor = false;
    bool show_screen_capture_overlay = true;
    bool enable_retained_native_video_samples = true;
    bool enable_screen_capture_refresh = true;
    friend bool operator==(const LocalCaptureSettings&, const LocalCaptureSettings&) = default;
};

// The four flags, read under the store's read lock when it can be had at once; while a writer
// holds it, one error line and the defaults (false, true, true, true). Never waits.
LocalCaptureSettings read_local_capture_settings(const store::StoreView& view);

}  // namespace velmora::local_capture_actor
