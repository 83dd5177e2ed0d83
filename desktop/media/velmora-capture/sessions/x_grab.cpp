#include "x_grab.hpp"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "linux/xcb.hpp"
#include "velmora/x11/monitors.hpp"

namespace velmora::capture::detail {
namespace {

using xcbx::own;

// "<what>: X error N"; frees the error.
Error x_error(const std::string& what, xcb_generic_error_t* e) {
    return Error(what + ": " + xcbx::x_error(e).message());
}

}  // namespace

Result<std::unique_ptr<XGrabber>> XGrabber::open(const ScreenTarget& target, bool watch) {
    std::unique_ptr<XGrabber> g(new XGrabber());
    g->target_ = target;
    int screen_number = 0;
    g->connection_ =
        xcb_connect(target.display.empty() ? nullptr : target.display.c_str(), &screen_number);
    xcb_connection_t* c = g->connection_;
    if (xcb_connection_has_error(c)) return Err("Failed to connect to the X display");
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return Err("Failed to find the X screen");
    g->root_ = it.data->root;

    const auto* shm = xcb_get_extension_data(c, &xcb_shm_id);
    auto shm_version =
        own(shm && shm->present ? xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr)
                                : nullptr);
    if (!shm_version) return Err("MIT-SHM extension not available");
    const auto* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    }

    if (target.is_window) {
        const auto* composite = xcb_get_extension_data(c, &xcb_composite_id);
        auto version = own(composite && composite->present
                               ? xcb_composite_query_version_reply(
                                     c, xcb_composite_query_version(c, 0, 4), nullptr)
                               : nullptr);
        if (!version) return Err("Composite extension not available");
        xcb_generic_error_t* e = nullptr;
        auto geometry = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, target.window), &e));
        if (!geometry) return Err(x_error("Failed to get window dimensions", e));
        g->width_ = geometry->width;
        g->height_ = geometry->height;
        g->opaque_ = geometry->depth != 32;
        if (watch) {
            std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, target.window, XCB_CW_EVENT_MASK, &mask);
        }
        e = xcb_request_check(c, xcb_composite_redirect_window_checked(
                                     c, target.window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        if (e) return Err(x_error("Failed to redirect the window", e));
        g->redirected_ = true;
    } else {
        g->width_ = target.width ? target.width : it.data->width_in_pixels;
        g->height_ = target.height ? target.height : it.data->height_in_pixels;
        if (watch && !target.monitor.empty()) {
            const auto* randr = xcb_get_extension_data(c, &xcb_randr_id);
            if (randr && randr->present) {
                std::free(
                    xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
                xcb_randr_select_input(c, g->root_,
                                       XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                           XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                           XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
                g->randr_event_base_ = randr->first_event;
                g->watch_randr_ = true;
            }
        }
    }
    if (g->width_ == 0 || g->height_ == 0) return Err("The capture target has no area");

    std::size_t size = std::size_t(g->width_) * g->height_ * 4;
    g->shm_id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (g->shm_id_ < 0) return Err(Error::from_errno("Failed to create the grab segment", errno));
    void* addr = shmat(g->shm_id_, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        return Err(Error::from_errno("Failed to map the grab segment", errno));
    }
    g->shm_addr_ = static_cast<std::byte*>(addr);
    // Map the whole segment now, in one call, rather than by one page fault per page during
    // the first grab's copy: that delayed a session's first frame by far more than a frame's
    // work where faults are dear (in a virtual machine). A kernel without it leaves the faults.
    (void)madvise(addr, size, MADV_POPULATE_WRITE);
    g->segment_ = xcb_generate_id(c);
    xcb_generic_error_t* e =
        xcb_request_check(c, xcb_shm_attach_checked(c, g->segment_, g->shm_id_, 0));
    // The name goes once both sides hold the segment; it then ends with the last detach.
    shmctl(g->shm_id_, IPC_RMID, nullptr);
    if (e) return Err(x_error("Failed to attach the grab segment", e));
    g->attached_ = true;
    return g;
}

XGrabber::~XGrabber() {
    if (connection_) {
        if (pixmap_) xcb_free_pixmap(connection_, pixmap_);
        if (redirected_) {
            xcb_composite_unredirect_window(connection_, target_.window,
                                            XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        }
        if (attached_) xcb_shm_detach(connection_, segment_);
        xcb_flush(connection_);
        xcb_disconnect(connection_);
    }
    if (shm_addr_) shmdt(shm_addr_);
}

Status XGrabber::refresh_pixmap() {
    xcb_connection_t* c = connection_;
    if (pixmap_) {
        xcb_free_pixmap(c, pixmap_);
        pixmap_ = 0;
    }
    xcb_generic_error_t* e = nullptr;
    auto geometry = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, target_.window), &e));
    if (!geometry) return Err(x_error("Failed to get window dimensions", e));
    std::uint32_t pixmap = xcb_generate_id(c);
    e = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, target_.window, pixmap));
    if (e) return Err(x_error("Failed to name the window pixmap", e));
    pixmap_ = pixmap;
    // The pixmap holds the border too; the content starts inside it.
    border_ = geometry->border_width;
    current_width_ = geometry->width;
    current_height_ = geometry->height;
    pixmap_stale_ = false;
    return {};
}

Result<GrabbedImage> XGrabber::grab() {
    xcb_connection_t* c = connection_;
    xcb_drawable_t drawable = root_;
    std::int32_t x = target_.x;
    std::int32_t y = target_.y;
    std::uint32_t w = width_;
    std::uint32_t h = height_;
    if (target_.is_window) {
        if (pixmap_stale_) TRY(refresh_pixmap());
        drawable = pixmap_;
        x = border_;
        y = border_;
        w = std::min(width_, current_width_);
        h = std::min(height_, current_height_);
        if (w == 0 || h == 0) return GrabbedImage{shm_addr_, 0, 0, width_ * 4, opaque_};
    }
    xcb_generic_error_t* e = nullptr;
    auto reply = own(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, drawable, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
        &e));
    if (!reply) {
        // A window pixmap goes stale when the window is unmapped or resized.
        if (target_.is_window) pixmap_stale_ = true;
        return Err(x_error("Failed to grab the image", e));
    }
    return GrabbedImage{shm_addr_, w, h, w * 4, opaque_};
}

Result<XGrabber::Watch> XGrabber::drain_events() {
    xcb_connection_t* c = connection_;
    Watch outcome = Watch::Running;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        std::uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_DESTROY_NOTIFY) {
            auto* d = reinterpret_cast<xcb_destroy_notify_event_t*>(ev);
            if (d->window == target_.window) outcome = Watch::Ended;
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            auto* n = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
            if (n->window == target_.window &&
                (n->width != current_width_ || n->height != current_height_)) {
                pixmap_stale_ = true;
            }
        } else if (type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY) {
            pixmap_stale_ = true;
        } else if (watch_randr_ && (type == randr_event_base_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                    type == randr_event_base_ + XCB_RANDR_NOTIFY)) {
            auto monitors = x11::list_monitors(c, root_);
            if (monitors) {
                bool present = std::any_of(monitors->begin(), monitors->end(), [&](const auto& m) {
                    return m.name == target_.monitor;
                });
                if (!present) outcome = Watch::Ended;
            }
        }
        std::free(ev);
    }
    if (xcb_connection_has_error(c)) return Err("The X connection was lost");
    return outcome;
}

void XGrabber::blend_cursor(std::span<std::byte> out, std::uint32_t out_width,
                            std::uint32_t out_height, std::int32_t origin_x, std::int32_t origin_y,
                            bool rgba) {
    xcb_connection_t* c = connection_;
    auto cursor =
        own(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!cursor) return;
    std::int32_t frame_x = target_.x;
    std::int32_t frame_y = target_.y;
    if (target_.is_window) {
        auto t = own(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, target_.window, root_, 0, 0), nullptr));
        if (!t) return;
        frame_x = t->dst_x;
        frame_y = t->dst_y;
    }
    std::int32_t left = cursor->x - cursor->xhot - frame_x - origin_x;
    std::int32_t top = cursor->y - cursor->yhot - frame_y - origin_y;
    const std::uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
    for (std::int32_t cy = 0; cy < cursor->height; ++cy) {
        std::int32_t oy = top + cy;
        if (oy < 0 || oy >= std::int32_t(out_height)) continue;
        for (std::int32_t cx = 0; cx < cursor->width; ++cx) {
            std::int32_t ox = left + cx;
            if (ox < 0 || ox >= std::int32_t(out_width)) continue;
            std::uint32_t argb = image[cy * cursor->width + cx];
            std::uint32_t a = argb >> 24;
            if (a == 0) continue;
            // Premultiplied source over the frame.
            std::uint32_t src[3] = {argb & 0xff, (argb >> 8) & 0xff, (argb >> 16) & 0xff};
            auto* px = reinterpret_cast<std::uint8_t*>(out.data()) +
                       (std::size_t(oy) * out_width + ox) * 4;
            for (int k = 0; k < 3; ++k) {
                int slot = rgba ? 2 - k : k;
                px[slot] = static_cast<std::uint8_t>(
                    std::min<std::uint32_t>(255, src[k] + px[slot] * (255 - a) / 255));
            }
        }
    }
}

}  // namespace velmora::capture::detail
