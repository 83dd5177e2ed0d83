#pragma once

// Small XCB helpers of the capture layer: owned replies, atoms, properties. Every request's
// error comes back as a reply (never through a handler that ends the process).

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/base/result.hpp"

namespace velmora::capture::xcbx {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> own(T* reply) {
    return Reply<T>(reply, &std::free);
}

// A connection closed on destruction.
class Connection {
public:
    // Null or empty: $DISPLAY.
    static Result<Connection> open(const char* display_name);
    Connection(Connection&& o) noexcept
        : connection_(std::exchange(o.connection_, nullptr)), root_(o.root_) {}
    Connection& operator=(Connection&&) = delete;
    ~Connection();

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }

private:
    Connection(xcb_connection_t* c, xcb_window_t root) : connection_(c), root_(root) {}
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

xcb_atom_t intern_atom(xcb_connection_t* c, std::string_view name, bool only_if_exists = false);

// A property's raw value and type; none when the window has no such property, an error when
// the window cannot be asked (it is gone).
struct Property {
    xcb_atom_t type = 0;
    std::uint8_t format = 0;
    std::string bytes;
    std::vector<std::uint32_t> cardinals() const;
};
xcb_get_property_cookie_t request_property(xcb_connection_t* c, xcb_window_t window,
                                           xcb_atom_t property);
Result<std::optional<Property>> property_reply(xcb_connection_t* c,
                                               xcb_get_property_cookie_t cookie);

// "X error N" for a failed request.
Error x_error(xcb_generic_error_t* error);

}  // namespace velmora::capture::xcbx
