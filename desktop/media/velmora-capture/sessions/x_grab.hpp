#pragma once

// The grab code shared by screen sessions and screenshots: a connection of its own, a MIT-SHM
// segment of the target's size, and XShmGetImage of the root (display) or of the window's
// Composite pixmap (window).

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "velmora/base/result.hpp"
#include "velmora/capture/screen.hpp"

namespace velmora::capture::detail {

class XGrabber {
public:
    // Opens the connection and the segment; fails with "MIT-SHM extension not available",
    // "Composite extension not available" (windows) or the X error of the step.
    static Result<std::unique_ptr<XGrabber>> open(const ScreenTarget& target, bool watch);
    ~XGrabber();
    XGrabber(const XGrabber&) = delete;
    XGrabber& operator=(const XGrabber&) = delete;

    // The size fixed at setup.
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    int fd() const { return xcb_get_file_descriptor(connection_); }

    // Grabs the target now; the image stays valid until the next grab.
    Result<GrabbedImage> grab();

    enum class Watch { Running, Ended };
    // Reads the pending X events: the window destroyed or the monitor gone ends the target.
    Result<Watch> drain_events();

    // The pointer image at its place relative to the frame's top-left corner, blended over
    // `out` (the copy of the frame, `origin` being the copy's corner inside the frame).
    void blend_cursor(std::span<std::byte> out, std::uint32_t out_width, std::uint32_t out_height,
                      std::int32_t origin_x, std::int32_t origin_y, bool rgba);

private:
    XGrabber() = default;
    Status refresh_pixmap();

    ScreenTarget target_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool opaque_ = true;
    int shm_id_ = -1;
    std::byte* shm_addr_ = nullptr;
    std::uint32_t segment_ = 0;
    bool attached_ = false;
    // Windows: the current pixmap and the size the window has now.
    std::uint32_t pixmap_ = 0;
    bool pixmap_stale_ = true;
    std::uint32_t current_width_ = 0;
    std::uint32_t current_height_ = 0;
    std::int32_t border_ = 0;
    bool redirected_ = false;
    std::uint8_t randr_event_base_ = 0;
    bool watch_randr_ = false;
};

}  // namespace velmora::capture::detail
