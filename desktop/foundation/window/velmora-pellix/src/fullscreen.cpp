// Fullscreen: borderless (the window covers its RandR monitor) and exclusive (the monitor's CRTC
// is set to another mode, and back afterwards).

// Ours before Xlib, which defines a macro named Status.
#include "velmora/base/result.hpp"
#include "window_shared.hpp"

#include <X11/Xlib-xcb.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <xcb/randr.h>

#include <cstdlib>
#include <map>

#include "velmora/log/log.hpp"
#include "velmora/pellix/monitor.hpp"
#include "velmora/pellix/window.hpp"
#include "window_shared.hpp"

#undef Status

namespace velmora::pellix {
namespace {

constexpr const char* kTarget = "velmora_pellix::platform_impl::platform::fullscreen";

xcb_connection_t* gdk_connection() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return XGetXCBConnection(gdk_x11_display_get_xdisplay(display));
}

xcb_window_t root_of(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

template <typename Reply>
struct Freed {
    Reply* reply;
    explicit Freed(Reply* r) : reply(r) {}
    ~Freed() { std::free(reply); }
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// A CRTC as it was before an exclusive mode replaced its mode.
struct SavedCrtc {
    xcb_randr_crtc_t crtc = 0;
    xcb_randr_mode_t mode = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t rotation = XCB_RANDR_ROTATION_ROTATE_0;
    std::vector<xcb_randr_output_t> outputs;
    std::uint16_t screen_width = 0;
    std::uint16_t screen_height = 0;
    std::uint32_t screen_mm_width = 0;
    std::uint32_t screen_mm_height = 0;
};

// Every CRTC switched by a window, by CRTC; the first switch keeps the original mode.
std::map<xcb_randr_crtc_t, SavedCrtc>& saved_crtcs() {
    static auto* saved = new std::map<xcb_randr_crtc_t, SavedCrtc>();
    return *saved;
}

struct ModeTarget {
    xcb_randr_crtc_t crtc = 0;
    xcb_randr_output_t output = 0;
};

Result<ModeTarget> crtc_of(xcb_connection_t* c, const Monitor& monitor) {
    if (monitor.outputs.empty()) return Err("The monitor " + monitor.name + " has no output");
    const xcb_randr_output_t output = monitor.outputs.front();
    Freed info(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr));
    if (!info || !info->crtc) return Err("The monitor " + monitor.name + " has no CRTC");
    return ModeTarget{info->crtc, output};
}

std::uint32_t refresh_of(const xcb_randr_mode_info_t& m) {
    const std::uint64_t total = std::uint64_t(m.htotal) * m.vtotal;
    if (total == 0) return 0;
    return static_cast<std::uint32_t>(std::uint64_t(m.dot_clock) * 1000 / total);
}

Status set_crtc(xcb_connection_t* c, xcb_randr_crtc_t crtc, std::int16_t x, std::int16_t y,
                xcb_randr_mode_t mode, std::uint16_t rotation,
                const std::vector<xcb_randr_output_t>& outputs) {
    Freed reply(xcb_randr_set_crtc_config_reply(
        c,
        xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, XCB_CURRENT_TIME, x, y, mode, rotation,
                                  std::uint32_t(outputs.size()), outputs.data()),
        nullptr));
    if (!reply || reply->status != XCB_RANDR_SET_CONFIG_SUCCESS)
        return Err("The display refused the mode change");
    return {};
}

void set_screen_size(xcb_connection_t* c, std::uint16_t w, std::uint16_t h, std::uint32_t mm_w,
                     std::uint32_t mm_h) {
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_randr_set_screen_size_checked(c, root_of(c), w, h, mm_w, mm_h));
    if (error) {
        log::warn(kTarget, "Unable to set the screen size to {}x{}", w, h);
        std::free(error);
    }
}

Status switch_display_mode(const VideoMode& mode) {
    xcb_connection_t* c = gdk_connection();
    if (!c) return Err("No X display");
    const ModeTarget target = VELMORA_TRY(crtc_of(c, mode.monitor));
    Freed crtc(xcb_randr_get_crtc_info_reply(
        c, xcb_randr_get_crtc_info(c, target.crtc, XCB_CURRENT_TIME), nullptr));
    if (!crtc) return Err("Unable to read the monitor's CRTC");
    const xcb_window_t root = root_of(c);
    Freed geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto& saved = saved_crtcs();
    if (!saved.count(target.crtc)) {
        SavedCrtc s;
        s.crtc = target.crtc;
        s.mode = crtc->mode;
        s.x = crtc->x;
        s.y = crtc->y;
        s.rotation = crtc->rotation;
        const xcb_randr_output_t* outs = xcb_randr_get_crtc_info_outputs(crtc.reply);
        s.outputs.assign(outs, outs + xcb_randr_get_crtc_info_outputs_length(crtc.reply));
        s.screen_width = geometry ? geometry->width : screen->width_in_pixels;
        s.screen_height = geometry ? geometry->height : screen->height_in_pixels;
        s.screen_mm_width = screen->width_in_millimeters;
        s.screen_mm_height = screen->height_in_millimeters;
        saved.emplace(target.crtc, s);
    }
    const SavedCrtc& original = saved.at(target.crtc);
    // A larger mode needs the screen first; a smaller one shrinks it afterwards when this CRTC
    // spans the whole screen.
    const bool whole_screen = original.x == 0 && original.y == 0;
    std::vector<xcb_randr_output_t> outputs = original.outputs;
    const std::uint16_t cur_w = geometry ? geometry->width : screen->width_in_pixels;
    const std::uint16_t cur_h = geometry ? geometry->height : screen->height_in_pixels;
    if (mode.width > cur_w || mode.height > cur_h)
        set_screen_size(c, std::max<std::uint16_t>(cur_w, mode.width),
                        std::max<std::uint16_t>(cur_h, mode.height), original.screen_mm_width,
                        original.screen_mm_height);
    VELMORA_TRY(set_crtc(c, target.crtc, crtc->x, crtc->y, mode.mode_id, crtc->rotation, outputs));
    if (whole_screen && (mode.width != cur_w || mode.height != cur_h))
        set_screen_size(c, std::uint16_t(mode.width), std::uint16_t(mode.height),
                        original.screen_mm_width, original.screen_mm_height);
    return {};
}

// The display's registered mode again, for every CRTC switched (or one).
void restore_display_modes(std::optional<xcb_randr_crtc_t> only) {
    xcb_connection_t* c = gdk_connection();
    if (!c) return;
    auto& saved = saved_crtcs();
    for (auto it = saved.begin(); it != saved.end();) {
        if (only && it->first != *only) {
            ++it;
            continue;
        }
        const SavedCrtc& s = it->second;
        Freed geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, root_of(c)), nullptr));
        const bool grow =
            geometry && (s.screen_width > geometry->width || s.screen_height > geometry->height);
        if (grow)
            set_screen_size(c, std::max(s.screen_width, geometry->width),
                            std::max(s.screen_height, geometry->height), s.screen_mm_width,
                            s.screen_mm_height);
        if (Status done = set_crtc(c, s.crtc, s.x, s.y, s.mode, s.rotation, s.outputs); !done.ok())
            log::error(kTarget, "Unable to restore the display mode: {}", done.error().message());
        set_screen_size(c, s.screen_width, s.screen_height, s.screen_mm_width, s.screen_mm_height);
        it = saved.erase(it);
    }
    xcb_flush(c);
}

std::optional<Monitor> monitor_by_name(const std::string& name) {
    Result<std::vector<Monitor>> monitors = available_monitors();
    if (!monitors.ok()) return std::nullopt;
    for (const Monitor& m : *monitors)
        if (m.name == name) return m;
    return std::nullopt;
}

// The monitor that holds most of the window (the first one when it is on none).
std::optional<Monitor> nearest_monitor(detail::WindowShared& s) {
    Result<std::vector<Monitor>> monitors = available_monitors();
    if (!monitors.ok() || monitors->empty()) return std::nullopt;
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(s.window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(s.window), &w, &h);
    const int scale = s.scale();
    const long cx = long(x) * scale + long(w) * scale / 2,
               cy = long(y) * scale + long(h) * scale / 2;
    for (const Monitor& m : *monitors)
        if (cx >= m.x && cy >= m.y && cx < m.x + long(m.width) && cy < m.y + long(m.height))
            return m;
    return monitors->front();
}

void place_on(detail::WindowShared& s, const Monitor& m) {
    const int scale = s.scale();
    gtk_window_move(GTK_WINDOW(s.window), m.x / scale, m.y / scale);
    gtk_window_resize(GTK_WINDOW(s.window), std::max(1, int(m.width) / scale),
                      std::max(1, int(m.height) / scale));
    gtk_widget_queue_draw(s.window);
}

void update_flags(detail::WindowShared& s, const std::optional<FullscreenMode>& mode) {
    std::lock_guard lock(s.state->mutex);
    std::uint32_t& f = s.state->flags;
    f &= ~(kExclusiveFullscreen | kFullscreen);
    if (mode)
        f |= mode->kind == FullscreenMode::Kind::Exclusive ? kExclusiveFullscreen : kFullscreen;
}

}  // namespace

Result<std::vector<VideoMode>> video_modes(const Monitor& monitor) {
    xcb_connection_t* c = gdk_connection();
    if (!c) return Err("No X display");
    if (monitor.outputs.empty()) return std::vector<VideoMode>{};
    Freed resources(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root_of(c)), nullptr));
    Freed output(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, monitor.outputs.front(), XCB_CURRENT_TIME), nullptr));
    if (!resources || !output) return Err("Unable to read the modes of " + monitor.name);
    const xcb_randr_mode_info_t* infos =
        xcb_randr_get_screen_resources_current_modes(resources.reply);
    const int info_count = xcb_randr_get_screen_resources_current_modes_length(resources.reply);
    const xcb_randr_mode_t* ids = xcb_randr_get_output_info_modes(output.reply);
    const int id_count = xcb_randr_get_output_info_modes_length(output.reply);
    std::vector<VideoMode> modes;
    for (int i = 0; i < id_count; ++i)
        for (int j = 0; j < info_count; ++j)
            if (infos[j].id == ids[i])
                modes.push_back(VideoMode{monitor, infos[j].width, infos[j].height,
                                          refresh_of(infos[j]), ids[i]});
    return modes;
}

Status Window::set_fullscreen(std::optional<FullscreenMode> mode) {
    detail::WindowShared& s = *shared_;
    const std::optional<FullscreenMode> previous = s.fullscreen_mode;
    const bool was_exclusive = previous && previous->kind == FullscreenMode::Kind::Exclusive;
    const bool to_exclusive = mode && mode->kind == FullscreenMode::Kind::Exclusive;

    // The display mode first, so that the window is placed on the monitor as it will be.
    std::optional<Monitor> monitor;
    if (to_exclusive) {
        VELMORA_TRY(switch_display_mode(mode->video_mode));
        monitor = monitor_by_name(mode->video_mode.monitor.name);
        if (!monitor) monitor = mode->video_mode.monitor;
    } else if (was_exclusive) {
        restore_display_modes(std::nullopt);
    }
    if (mode && mode->kind == FullscreenMode::Kind::Borderless)
        monitor = mode->monitor ? mode->monitor : nearest_monitor(s);

    s.fullscreen_mode = mode;
    update_flags(s, mode);
    if (mode) {
        if (!previous) {
            detail::SavedPlacement placement;
            gtk_window_get_position(GTK_WINDOW(s.window), &placement.x, &placement.y);
            gtk_window_get_size(GTK_WINDOW(s.window), &placement.width, &placement.height);
            placement.maximized = gtk_window_is_maximized(GTK_WINDOW(s.window));
            s.saved_placement = placement;
        }
        if (monitor) place_on(s, *monitor);
        gtk_window_fullscreen(GTK_WINDOW(s.window));
    } else {
        gtk_window_unfullscreen(GTK_WINDOW(s.window));
        if (std::optional<detail::SavedPlacement> placement =
                std::exchange(s.saved_placement, {})) {
            gtk_window_move(GTK_WINDOW(s.window), placement->x, placement->y);
            gtk_window_resize(GTK_WINDOW(s.window), std::max(1, placement->width),
                              std::max(1, placement->height));
            if (placement->maximized) gtk_window_maximize(GTK_WINDOW(s.window));
            gtk_widget_queue_draw(s.window);
        }
    }
    if (mode.has_value() != s.fullscreen) {
        s.fullscreen = mode.has_value();
        WindowEvent e{s.id, WindowEvent::Kind::FullscreenChanged};
        e.fullscreen = s.fullscreen;
        s.deliver(e);
    }
    return {};
}

std::optional<FullscreenMode> Window::fullscreen() const {
    return shared_->fullscreen_mode;
}

namespace detail {

void restore_exclusive_modes() {
    restore_display_modes(std::nullopt);
}

void leave_exclusive_fullscreen(WindowShared& shared) {
    if (!shared.fullscreen_mode || shared.fullscreen_mode->kind != FullscreenMode::Kind::Exclusive)
        return;
    shared.fullscreen_mode.reset();
    update_flags(shared, std::nullopt);
    restore_display_modes(std::nullopt);
}

}  // namespace detail
}  // namespace velmora::pellix
