#pragma once

// A private Xvfb with an XCB connection for the capture tests, and the few requests they make:
// windows with properties, pointer moves and clicks through XTEST.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velmora/testing/xvfb.hpp"

namespace velmora::capture::testing {

class TestDisplay {
public:
    TestDisplay() {
        // Servers starting at the same time race for display numbers, and on a loaded machine
        // one may not come up: try again after a short, varied pause, for up to 30 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ready() && std::chrono::steady_clock::now() < deadline) {
            if (c_ != nullptr) xcb_disconnect(c_);
            c_ = nullptr;
            if (server_) {
                server_.reset();
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(50 + std::random_device{}() % 200));
            }
            server_ = std::make_unique<velmora::testing::Xvfb>("1920x1080x24");
            if (!server_->ready()) continue;
            c_ = xcb_connect(server_->display().c_str(), nullptr);
            if (!xcb_connection_has_error(c_))
                root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        }
    }
    ~TestDisplay() {
        if (c_ != nullptr) xcb_disconnect(c_);
    }
    bool ready() const { return c_ != nullptr && !xcb_connection_has_error(c_); }
    const std::string& name() const { return server_->display(); }
    xcb_connection_t* c() const { return c_; }
    xcb_window_t root() const { return root_; }

    xcb_atom_t atom(std::string_view name) {
        auto* r = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }

    xcb_window_t window(int x, int y, int w, int h, bool map = true,
                        bool override_redirect = false) {
        xcb_window_t id = xcb_generate_id(c_);
        const std::uint32_t values[] = {override_redirect ? 1u : 0u};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, root_, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
        if (map) xcb_map_window(c_, id);
        sync();
        return id;
    }

    void set_text(xcb_window_t w, std::string_view property, std::string_view type,
                  std::string_view bytes) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(property), atom(type), 8,
                            static_cast<std::uint32_t>(bytes.size()), bytes.data());
        sync();
    }
    void set_list(xcb_window_t w, std::string_view property, xcb_atom_t type,
                  const std::vector<std::uint32_t>& values) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(property), type, 32,
                            static_cast<std::uint32_t>(values.size()), values.data());
        sync();
    }

    void move(int x, int y) {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                            static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
        sync();
    }
    void button(int button, bool down) {
        xcb_test_fake_input(c_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE,
                            static_cast<std::uint8_t>(button), XCB_CURRENT_TIME, root_, 0, 0, 0);
        sync();
    }

    // A round trip: everything sent before has been handled by the server.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    std::unique_ptr<velmora::testing::Xvfb> server_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
};

}  // namespace velmora::capture::testing
