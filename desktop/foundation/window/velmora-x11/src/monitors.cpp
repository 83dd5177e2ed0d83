#include "velmora/x11/monitors.hpp"

#include <xcb/randr.h>

#include <cstdlib>
#include <memory>

namespace velmora::x11 {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

std::string atom_name(xcb_connection_t* connection, xcb_atom_t atom) {
    Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr),
        &std::free);
    if (!reply) return {};
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

}  // namespace

Result<std::vector<Monitor>> list_monitors(xcb_connection_t* connection, xcb_window_t root) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5),
                                      &error),
        &std::free);
    std::free(error);
    if (!version) return Err("RandR is not available on this display");
    if (version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5))
        return Err("RandR 1.5 is not available on this display");

    error = nullptr;
    Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1),
                                     &error),
        &std::free);
    if (!reply) {
        const int code = error ? error->error_code : 0;
        std::free(error);
        return Err("Failed to list monitors (X error " + std::to_string(code) + ")");
    }
    std::vector<Monitor> out;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(info);
        out.push_back(Monitor{atom_name(connection, info->name), info->x, info->y, info->width,
                              info->height, info->primary != 0,
                              std::vector<std::uint32_t>(
                                  outputs, outputs + xcb_randr_monitor_info_outputs_length(info))});
    }
    return out;
}

Result<std::vector<Monitor>> list_display_monitors(const char* display_name) {
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(display_name, &screen_number);
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> hold(connection, &xcb_disconnect);
    if (xcb_connection_has_error(connection)) return Err("Failed to connect to the X display");
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return Err("The X display has no such screen");
    return list_monitors(connection, screens.data->root);
}

const Monitor* primary_monitor(const std::vector<Monitor>& monitors) {
    for (const Monitor& m : monitors)
        if (m.primary) return &m;
    return monitors.empty() ? nullptr : &monitors.front();
}

}  // namespace velmora::x11
