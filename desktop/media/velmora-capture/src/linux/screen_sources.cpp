#include <unistd.h>
#include <xcb/randr.h>

#include <algorithm>
#include <cmath>

#include "linux/xcb.hpp"
#include "velmora/base/utf8.hpp"
#include "velmora/capture/screen_source.hpp"
#include "velmora/x11/monitors.hpp"

namespace velmora::capture {
namespace {

// The monitor name of the first display descriptor (tag 0xFC) of an EDID block, up to its
// line feed; empty when there is none.
std::string edid_monitor_name(std::string_view edid) {
    if (edid.size() < 128) return {};
    for (std::size_t at = 54; at + 18 <= 126; at += 18) {
        auto d = edid.substr(at, 18);
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || static_cast<std::uint8_t>(d[3]) != 0xFC)
            continue;
        auto text = d.substr(5, 13);
        return lossy_utf8(text.substr(0, std::min(text.find('\n'), text.size())));
    }
    return {};
}

bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The refresh rate of the current mode of the monitor's first output with a CRTC; 0 when its
// timings are 0 (as on Xvfb) or it has none.
std::uint32_t refresh_rate(xcb_connection_t* c,
                           const xcb_randr_get_screen_resources_current_reply_t* res,
                           const x11::Monitor& monitor) {
    for (std::uint32_t output : monitor.outputs) {
        auto info = xcbx::own(xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, output, res->config_timestamp), nullptr));
        if (!info || info->crtc == XCB_NONE) continue;
        auto crtc = xcbx::own(xcb_randr_get_crtc_info_reply(
            c, xcb_randr_get_crtc_info(c, info->crtc, res->config_timestamp), nullptr));
        if (!crtc) continue;
        const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(res);
        const int count = xcb_randr_get_screen_resources_current_modes_length(res);
        for (int i = 0; i < count; ++i) {
            const auto& m = modes[i];
            if (m.id != crtc->mode) continue;
            const double frame = double(m.htotal) * double(m.vtotal);
            if (m.dot_clock == 0 || frame == 0) return 0;
            return static_cast<std::uint32_t>(std::lround(double(m.dot_clock) / frame));
        }
    }
    return 0;
}

std::string display_title(xcb_connection_t* c, xcb_atom_t edid_atom, const x11::Monitor& monitor) {
    for (std::uint32_t output : monitor.outputs) {
        auto reply = xcbx::own(xcb_randr_get_output_property_reply(
            c,
            xcb_randr_get_output_property(c, output, edid_atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256,
                                          0, 0),
            nullptr));
        if (!reply || reply->format != 8) continue;
        std::string_view edid(
            reinterpret_cast<const char*>(xcb_randr_get_output_property_data(reply.get())),
            static_cast<std::size_t>(xcb_randr_get_output_property_data_length(reply.get())));
        auto name = edid_monitor_name(edid);
        if (!is_blank(name)) return name;
    }
    return "Display";
}

Result<std::vector<SharedCaptureSource>> list_displays(xcb_connection_t* c, xcb_window_t root) {
    auto monitors = VELMORA_TRY(x11::list_monitors(c, root));
    auto res = xcbx::own(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    const xcb_atom_t edid_atom = xcbx::intern_atom(c, "EDID", true);
    std::vector<SharedCaptureSource> out;
    const x11::Monitor* primary = x11::primary_monitor(monitors);
    for (const auto& m : monitors) {
        ScreenDisplay d;
        d.id = m.name;
        d.device_name = m.name;
        d.name = edid_atom != XCB_ATOM_NONE ? display_title(c, edid_atom, m) : "Display";
        d.width = m.width;
        d.height = m.height;
        d.refresh_rate = res ? refresh_rate(c, res.get(), m) : 0;
        d.x = m.x;
        d.y = m.y;
        d.scale_factor = 1.0f;
        d.is_primary = &m == primary;
        out.push_back(std::make_shared<NativeScreenSource>(std::move(d)));
    }
    return out;
}

struct WindowAtoms {
    xcb_atom_t client_list, pid, type, type_normal, type_dialog, state, skip_taskbar, net_name,
        utf8;
    explicit WindowAtoms(xcb_connection_t* c)
        : client_list(xcbx::intern_atom(c, "_NET_CLIENT_LIST")),
          pid(xcbx::intern_atom(c, "_NET_WM_PID")),
          type(xcbx::intern_atom(c, "_NET_WM_WINDOW_TYPE")),
          type_normal(xcbx::intern_atom(c, "_NET_WM_WINDOW_TYPE_NORMAL")),
          type_dialog(xcbx::intern_atom(c, "_NET_WM_WINDOW_TYPE_DIALOG")),
          state(xcbx::intern_atom(c, "_NET_WM_STATE")),
          skip_taskbar(xcbx::intern_atom(c, "_NET_WM_STATE_SKIP_TASKBAR")),
          net_name(xcbx::intern_atom(c, "_NET_WM_NAME")),
          utf8(xcbx::intern_atom(c, "UTF8_STRING")) {}
};

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    for (unsigned char ch : bytes) append_utf8(out, ch);
    return out;
}

// The candidates: the window manager's client list, else the root's mapped children that are
// not override-redirect (no window manager runs).
Result<std::vector<xcb_window_t>> candidate_windows(xcb_connection_t* c, xcb_window_t root,
                                                    const WindowAtoms& atoms) {
    auto list =
        VELMORA_TRY(xcbx::property_reply(c, xcbx::request_property(c, root, atoms.client_list)));
    std::vector<xcb_window_t> out;
    if (list && list->type == XCB_ATOM_WINDOW) {
        for (auto w : list->cardinals()) out.push_back(w);
        return out;
    }
    xcb_generic_error_t* error = nullptr;
    auto tree = xcbx::own(xcb_query_tree_reply(c, xcb_query_tree(c, root), &error));
    if (!tree) return Err(xcbx::x_error(error).context("Failed to list the root's windows"));
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (int i = 0; i < count; ++i) cookies.push_back(xcb_get_window_attributes(c, children[i]));
    for (int i = 0; i < count; ++i) {
        auto attributes = xcbx::own(xcb_get_window_attributes_reply(c, cookies[i], nullptr));
        if (!attributes) continue;  // gone meanwhile
        if (attributes->map_state == XCB_MAP_STATE_UNMAPPED || attributes->override_redirect)
            continue;
        out.push_back(children[i]);
    }
    return out;
}

// The window's source, none when it is left out; an error when it vanished while read.
Result<std::optional<ScreenWindow>> read_window(xcb_connection_t* c, xcb_window_t w,
                                                const WindowAtoms& atoms) {
    auto pid_cookie = xcbx::request_property(c, w, atoms.pid);
    auto type_cookie = xcbx::request_property(c, w, atoms.type);
    auto state_cookie = xcbx::request_property(c, w, atoms.state);
    auto net_name_cookie = xcbx::request_property(c, w, atoms.net_name);
    auto name_cookie = xcbx::request_property(c, w, XCB_ATOM_WM_NAME);
    auto pid = xcbx::property_reply(c, pid_cookie);
    auto type = xcbx::property_reply(c, type_cookie);
    auto state = xcbx::property_reply(c, state_cookie);
    auto net_name = xcbx::property_reply(c, net_name_cookie);
    auto name = xcbx::property_reply(c, name_cookie);
    for (auto* r : {&pid, &type, &state, &net_name, &name})
        if (!r->ok()) return std::move(*r).error();
    const std::optional<ScreenWindow> none;
    if (*pid) {
        auto values = (*pid)->cardinals();
        if (!values.empty() && values[0] == static_cast<std::uint32_t>(getpid())) return none;
    }
    if (*type) {
        auto types = (*type)->cardinals();
        if (!types.empty() && types[0] != atoms.type_normal && types[0] != atoms.type_dialog)
            return none;
    }
    if (*state) {
        auto states = (*state)->cardinals();
        if (std::find(states.begin(), states.end(), atoms.skip_taskbar) != states.end())
            return none;
    }
    ScreenWindow window;
    window.window = w;
    window.id = std::to_string(w);
    if (*net_name && (*net_name)->format == 8) {
        window.name = lossy_utf8((*net_name)->bytes);
    } else if (*name && (*name)->format == 8) {
        window.name = (*name)->type == XCB_ATOM_STRING ? latin1_to_utf8((*name)->bytes)
                                                       : lossy_utf8((*name)->bytes);
    }
    return std::optional<ScreenWindow>(std::move(window));
}

Result<std::vector<SharedCaptureSource>> list_windows(xcb_connection_t* c, xcb_window_t root) {
    const WindowAtoms atoms(c);
    auto windows = VELMORA_TRY(candidate_windows(c, root, atoms));
    std::vector<SharedCaptureSource> out;
    for (xcb_window_t w : windows) {
        auto window = read_window(c, w, atoms);
        if (!window.ok() || !*window) continue;  // vanished while read, or left out
        out.push_back(std::make_shared<NativeScreenSource>(std::move(**window)));
    }
    return out;
}

}  // namespace

std::string NativeScreenSource::id() const {
    return is_window() ? window()->id : display()->id;
}

std::string NativeScreenSource::name() const {
    return is_window() ? window()->name : display()->name;
}

Result<ScreenSourceBounds> screen_source_bounds(const NativeScreenSource& source,
                                                xcb_connection_t* connection) {
    if (const ScreenDisplay* d = source.display()) {
        return ScreenSourceBounds{d->x, d->y, float(d->width) / d->scale_factor,
                                  float(d->height) / d->scale_factor};
    }
    if (connection == nullptr) return Err("No X connection to read the window rectangle");
    const xcb_window_t w = source.window()->window;
    xcb_generic_error_t* error = nullptr;
    auto geometry =
        xcbx::own(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, w), &error));
    if (!geometry) return Err(xcbx::x_error(error).context("Failed to read the window rectangle"));
    auto origin = xcbx::own(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, w, geometry->root, 0, 0), &error));
    if (!origin) return Err(xcbx::x_error(error).context("Failed to read the window rectangle"));
    return ScreenSourceBounds{origin->dst_x, origin->dst_y, float(geometry->width),
                              float(geometry->height)};
}

Result<std::shared_ptr<const NativeScreenSource>> downcast_screen_source(
    const SharedCaptureSource& source) {
    auto screen = std::dynamic_pointer_cast<const NativeScreenSource>(source);
    if (!screen) return Err("Failed to downcast source to NativeScreenSource");
    return screen;
}

Result<std::vector<SharedCaptureSource>> enumerate_screen_sources(xcb_connection_t* connection,
                                                                  xcb_window_t root) {
    auto out = VELMORA_TRY(list_displays(connection, root));
    auto windows = VELMORA_TRY(list_windows(connection, root));
    out.insert(out.end(), windows.begin(), windows.end());
    return out;
}

Result<std::vector<SharedCaptureSource>> enumerate_screen_sources(const char* display_name) {
    auto connection = VELMORA_TRY(xcbx::Connection::open(display_name));
    return enumerate_screen_sources(connection.get(), connection.root());
}

}  // namespace velmora::capture
