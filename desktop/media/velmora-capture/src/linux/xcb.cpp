#include "linux/xcb.hpp"

#include <cstring>

namespace velmora::capture::xcbx {

Result<Connection> Connection::open(const char* display_name) {
    if (display_name != nullptr && *display_name == '\0') display_name = nullptr;
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(display_name, &screen_number);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return Err("Failed to connect to the X display");
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(c);
        return Err("The X display has no such screen");
    }
    return Connection(c, screens.data->root);
}

Connection::~Connection() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
}

xcb_atom_t intern_atom(xcb_connection_t* c, std::string_view name, bool only_if_exists) {
    auto reply = own(
        xcb_intern_atom_reply(c,
                              xcb_intern_atom(c, static_cast<std::uint8_t>(only_if_exists),
                                              static_cast<std::uint16_t>(name.size()), name.data()),
                              nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::vector<std::uint32_t> Property::cardinals() const {
    std::vector<std::uint32_t> out;
    if (format != 32) return out;
    out.resize(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

xcb_get_property_cookie_t request_property(xcb_connection_t* c, xcb_window_t window,
                                           xcb_atom_t property) {
    // Long enough for any title or list we read (4 MiB).
    return xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 20);
}

Result<std::optional<Property>> property_reply(xcb_connection_t* c,
                                               xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    auto reply = own(xcb_get_property_reply(c, cookie, &error));
    if (!reply) return Err(x_error(error));
    if (reply->type == XCB_ATOM_NONE) return std::optional<Property>();
    Property p;
    p.type = reply->type;
    p.format = reply->format;
    p.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())),
                   static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    return std::optional<Property>(std::move(p));
}

Error x_error(xcb_generic_error_t* error) {
    const int code = error != nullptr ? error->error_code : 0;
    std::free(error);
    return Error("X error " + std::to_string(code));
}

}  // namespace velmora::capture::xcbx
