#include "process/screen_overlay.hpp"

namespace velmora::process {

RoleResult run_screen_overlay(const cli::ScreenOverlay& options) {
    if (options.target != "screen" && options.target != "window")
        return Err("Invalid target: " + options.target);
    // Neither target id nor region has any effect: the role opens no window.
    return 0;
}

}  // namespace velmora::process
