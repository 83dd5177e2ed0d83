// Raw input: XInput 2 raw events of every device, selected on the root window over a connection
// of the layer's own, read by a source of the loop's main context.

#include "velmora/pellix/raw_input.hpp"

// Ours before Xlib, which defines a macro named Status.
#include "velmora/base/result.hpp"
#include "window_shared.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

#include "velmora/log/log.hpp"
#include "velmora/pellix/keyboard.hpp"
#include "window_shared.hpp"

#undef Status

namespace velmora::pellix {
namespace {

constexpr const char* kTarget = "velmora_pellix::platform_impl::platform::raw_input";

struct RawInput {
    xcb_connection_t* connection = nullptr;
    std::uint8_t opcode = 0;
    guint source = 0;
    RawInputScope scope = RawInputScope::Off;
    std::weak_ptr<detail::LoopCore> core;
};

RawInput& raw_input() {
    static auto* r = new RawInput();
    return *r;
}

double fp3232(const xcb_input_fp3232_t& v) {
    return double(v.integral) + double(v.frac) / 4294967296.0;
}

void deliver(DeviceEvent event, bool notice) {
    RawInput& r = raw_input();
    if (r.scope == RawInputScope::Off) return;
    if (!notice && r.scope == RawInputScope::Foreground && !detail::any_window_focused()) return;
    if (auto core = r.core.lock()) core->deliver(std::move(event));
}

// The first two valuators of a raw motion (x and y), zero where absent.
std::pair<double, double> motion_of(xcb_input_raw_motion_event_t* e) {
    const std::uint32_t* mask = xcb_input_raw_button_press_valuator_mask(
        reinterpret_cast<xcb_input_raw_button_press_event_t*>(e));
    const int mask_len = e->valuators_len;
    xcb_input_fp3232_t* raw = xcb_input_raw_button_press_axisvalues_raw(
        reinterpret_cast<xcb_input_raw_button_press_event_t*>(e));
    double values[2] = {0, 0};
    int index = 0;
    for (int word = 0; word < mask_len; ++word)
        for (int bit = 0; bit < 32; ++bit) {
            if (!(mask[word] & (1u << bit))) continue;
            const int axis = word * 32 + bit;
            if (axis < 2) values[axis] = fp3232(raw[index]);
            ++index;
        }
    return {values[0], values[1]};
}

void handle(xcb_generic_event_t* event) {
    RawInput& r = raw_input();
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC) return;
    auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
    if (ge->extension != r.opcode) return;
    switch (ge->event_type) {
        case XCB_INPUT_RAW_MOTION: {
            auto* e = reinterpret_cast<xcb_input_raw_motion_event_t*>(event);
            const auto [dx, dy] = motion_of(e);
            if (dx != 0 || dy != 0) {
                DeviceEvent d{e->sourceid, DeviceEvent::Kind::MouseMotion};
                d.dx = dx;
                d.dy = dy;
                deliver(d, false);
            }
            if (dx != 0) {
                DeviceEvent d{e->sourceid, DeviceEvent::Kind::Motion};
                d.axis = 0;
                d.value = dx;
                deliver(d, false);
            }
            if (dy != 0) {
                DeviceEvent d{e->sourceid, DeviceEvent::Kind::Motion};
                d.axis = 1;
                d.value = dy;
                deliver(d, false);
            }
            break;
        }
        case XCB_INPUT_RAW_BUTTON_PRESS:
        case XCB_INPUT_RAW_BUTTON_RELEASE: {
            auto* e = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
            const bool pressed = ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
            if (auto lines = wheel_lines_of_button(e->detail)) {
                if (!pressed) break;
                DeviceEvent d{e->sourceid, DeviceEvent::Kind::MouseWheel};
                d.dx = lines->first;
                d.dy = lines->second;
                deliver(d, false);
                break;
            }
            DeviceEvent d{e->sourceid, DeviceEvent::Kind::Button};
            d.button = e->detail;
            d.state = pressed ? ElementState::Pressed : ElementState::Released;
            deliver(d, false);
            break;
        }
        case XCB_INPUT_RAW_KEY_PRESS:
        case XCB_INPUT_RAW_KEY_RELEASE: {
            auto* e = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
            DeviceEvent d{e->sourceid, DeviceEvent::Kind::Key};
            d.key = physical_key_from_keycode(e->detail);
            d.state = ge->event_type == XCB_INPUT_RAW_KEY_PRESS ? ElementState::Pressed
                                                                : ElementState::Released;
            deliver(d, false);
            break;
        }
        case XCB_INPUT_HIERARCHY: {
            auto* e = reinterpret_cast<xcb_input_hierarchy_event_t*>(event);
            xcb_input_hierarchy_info_t* infos = xcb_input_hierarchy_infos(e);
            const int count = xcb_input_hierarchy_infos_length(e);
            for (int i = 0; i < count; ++i) {
                const std::uint32_t flags = infos[i].flags;
                if (flags &
                    (XCB_INPUT_HIERARCHY_MASK_MASTER_ADDED | XCB_INPUT_HIERARCHY_MASK_SLAVE_ADDED))
                    deliver(DeviceEvent{infos[i].deviceid, DeviceEvent::Kind::Added}, true);
                if (flags & (XCB_INPUT_HIERARCHY_MASK_MASTER_REMOVED |
                             XCB_INPUT_HIERARCHY_MASK_SLAVE_REMOVED))
                    deliver(DeviceEvent{infos[i].deviceid, DeviceEvent::Kind::Removed}, true);
            }
            break;
        }
        default:
            break;
    }
}

gboolean on_readable(gint, GIOCondition condition, gpointer) {
    RawInput& r = raw_input();
    if (!r.connection) return G_SOURCE_REMOVE;
    while (xcb_generic_event_t* event = xcb_poll_for_event(r.connection)) {
        handle(event);
        std::free(event);
    }
    if ((condition & (G_IO_HUP | G_IO_ERR)) || xcb_connection_has_error(r.connection)) {
        log::error(kTarget, "The raw input connection to the display was lost");
        r.source = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

Status select_mask(RawInput& r, std::uint16_t device, std::uint32_t bits) {
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } mask{};
    mask.head.deviceid = device;
    mask.head.mask_len = 1;
    mask.mask = bits;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(r.connection)).data->root;
    xcb_generic_error_t* error = xcb_request_check(
        r.connection, xcb_input_xi_select_events_checked(r.connection, root, 1, &mask.head));
    if (error) {
        std::free(error);
        return Err("The display refused the raw input selection");
    }
    return {};
}

Status select_events(RawInput& r, bool on) {
    // Raw events of the master devices only: each event once, named by the device it came from.
    // Hierarchy changes can only be selected for all devices.
    VELMORA_TRY(select_mask(
        r, XCB_INPUT_DEVICE_ALL_MASTER,
        on ? (XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
              XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
              XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE | XCB_INPUT_XI_EVENT_MASK_RAW_MOTION)
           : 0));
    return select_mask(r, XCB_INPUT_DEVICE_ALL, on ? XCB_INPUT_XI_EVENT_MASK_HIERARCHY : 0);
}

}  // namespace

std::optional<std::pair<double, double>> wheel_lines_of_button(std::uint32_t button) {
    switch (button) {
        case 4:
            return std::pair{0.0, 1.0};
        case 5:
            return std::pair{0.0, -1.0};
        case 6:
            return std::pair{-1.0, 0.0};
        case 7:
            return std::pair{1.0, 0.0};
        default:
            return std::nullopt;
    }
}

Status register_raw_input(EventLoopTarget& target, RawInputScope scope) {
    if (!is_event_loop_thread()) return Err("Raw input is registered on the event-loop thread");
    RawInput& r = raw_input();
    r.core = target.core;
    r.scope = scope;
    if (scope == RawInputScope::Off) {
        if (r.connection) (void)select_events(r, false);
        return {};
    }
    if (!r.connection) {
        GdkDisplay* display = gdk_display_get_default();
        const char* name = display ? gdk_display_get_name(display) : nullptr;
        xcb_connection_t* c = xcb_connect(name, nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return Err("Unable to open a connection for raw input");
        }
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
        if (!ext || !ext->present) {
            xcb_disconnect(c);
            return Err("The display has no XInput extension");
        }
        xcb_input_xi_query_version_reply_t* version =
            xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
        const bool ok = version && version->major_version >= 2;
        std::free(version);
        if (!ok) {
            xcb_disconnect(c);
            return Err("The display has no XInput 2");
        }
        r.connection = c;
        r.opcode = ext->major_opcode;
    }
    VELMORA_TRY(select_events(r, true));
    xcb_flush(r.connection);
    if (!r.source)
        r.source = g_unix_fd_add(xcb_get_file_descriptor(r.connection),
                                 GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, nullptr);
    return {};
}

}  // namespace velmora::pellix
