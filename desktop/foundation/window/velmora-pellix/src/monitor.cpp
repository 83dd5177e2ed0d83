#include "velmora/pellix/monitor.hpp"

#include <X11/Xlib-xcb.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace velmora::pellix {

Result<std::vector<Monitor>> available_monitors() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return Err("No X display is open");
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    xcb_connection_t* connection = XGetXCBConnection(xdisplay);
    const xcb_window_t root =
        static_cast<xcb_window_t>(gdk_x11_window_get_xid(gdk_get_default_root_window()));
    return x11::list_monitors(connection, root);
}

}  // namespace velmora::pellix
