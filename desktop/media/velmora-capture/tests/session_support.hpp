#pragma once

// What the session tests share: an X client that draws known pixels, and a sink that keeps
// what a session delivers.

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora/base/error.hpp"
#include "velmora/sample/sample.hpp"

namespace velmora::capture::test {

// A connection to the test's server that makes override-redirect windows and fills them.
class XPainter {
public:
    explicit XPainter(const std::string& display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~XPainter() { xcb_disconnect(c_); }
    XPainter(const XPainter&) = delete;
    XPainter& operator=(const XPainter&) = delete;

    xcb_window_t window(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) {
        xcb_window_t win = xcb_generate_id(c_);
        std::uint32_t values[] = {screen_->black_pixel, 1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, win, screen_->root, x, y, w, h, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c_, win);
        sync();
        return win;
    }
    // Fills a rectangle of `win` with 0xRRGGBB.
    void fill(xcb_window_t win, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h,
              std::uint32_t rgb) {
        xcb_gcontext_t gc = xcb_generate_id(c_);
        xcb_create_gc(c_, gc, win, XCB_GC_FOREGROUND, &rgb);
        xcb_rectangle_t r{x, y, w, h};
        xcb_poly_fill_rectangle(c_, win, gc, 1, &r);
        xcb_free_gc(c_, gc);
        sync();
    }
    void raise(xcb_window_t win) {
        std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c_, win, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        sync();
    }
    void destroy(xcb_window_t win) {
        xcb_destroy_window(c_, win);
        sync();
    }
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    xcb_connection_t* c_;
    xcb_screen_t* screen_;
};

// Keeps delivered items; waits for them with a time limit.
template <typename T>
class Collector {
public:
    bool push(T item) {
        std::lock_guard lock(mu_);
        items_.push_back(std::move(item));
        cv_.notify_all();
        return accepting_;
    }
    // Waits until at least n items came (false on time-out).
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return items_.size() >= n; });
    }
    std::vector<T> items() {
        std::lock_guard lock(mu_);
        return items_;
    }
    std::size_t size() {
        std::lock_guard lock(mu_);
        return items_.size();
    }
    void refuse() {
        std::lock_guard lock(mu_);
        accepting_ = false;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<T> items_;
    bool accepting_ = true;
};

// The pixel (x, y) of a one-plane 4-byte frame as 0xAARRGGBB (from B, G, R, A bytes).
inline std::uint32_t pixel_at(const sample::VideoSample& s, std::uint32_t x, std::uint32_t y) {
    auto data = s.data();
    auto planes = data->view()->planes();
    const auto* p = planes[0].data.data() + std::size_t(y) * planes[0].bytes_per_row + x * 4;
    return std::uint32_t(std::to_integer<std::uint8_t>(p[0])) |
           std::uint32_t(std::to_integer<std::uint8_t>(p[1])) << 8 |
           std::uint32_t(std::to_integer<std::uint8_t>(p[2])) << 16 |
           std::uint32_t(std::to_integer<std::uint8_t>(p[3])) << 24;
}

}  // namespace velmora::capture::test
