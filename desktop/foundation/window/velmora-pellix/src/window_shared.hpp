#pragma once

// What a window's owner and its GTK signal handlers share (loop thread), and the hooks with
// which the keyboard, drop and fullscreen parts of the layer attach to a new window.

#include <gtk/gtk.h>

#include <climits>
#include <functional>
#include <memory>
#include <optional>

#include "velmora/pellix/event_loop.hpp"
#include "velmora/pellix/window.hpp"

namespace velmora::pellix::detail {

struct KeyboardData;
struct DropData;
struct KeyboardDataDeleter {
    void operator()(KeyboardData* data) const;
};
struct DropDataDeleter {
    void operator()(DropData* data) const;
};

// Where a window was before it went full screen.
struct SavedPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
};

struct WindowShared {
    WindowId id = 0;
    GtkWidget* window = nullptr;
    GtkWidget* overlay = nullptr;
    GtkWidget* surface = nullptr;
    std::shared_ptr<NativeWindowState> state;
    std::weak_ptr<LoopCore> core;
    std::function<void(cairo_t*)> painter;
    int last_x = INT_MIN;
    int last_y = INT_MIN;
    int last_width = -1;
    int last_height = -1;
    bool fullscreen = false;
    std::uint32_t xid = 0;
    gulong theme_handlers[2] = {0, 0};
    std::unique_ptr<KeyboardData, KeyboardDataDeleter> keyboard;
    std::unique_ptr<DropData, DropDataDeleter> drop;
    std::optional<FullscreenMode> fullscreen_mode;
    std::optional<SavedPlacement> saved_placement;

    void deliver(NativeEvent event) const {
        if (auto loop = core.lock()) loop->deliver(std::move(event));
    }
    int scale() const { return std::max(1, gtk_widget_get_scale_factor(window)); }
};

// Key, focus and input-method events of the window (keyboard.cpp).
void attach_keyboard(WindowShared& shared);
// The window as a drop target for files (drop_handler.cpp).
void attach_drop_target(WindowShared& shared);
// Whether any window of the loop has the keyboard focus now (keyboard.cpp).
bool any_window_focused();
// Puts every display whose mode a window changed back to its earlier mode (fullscreen.cpp).
void restore_exclusive_modes();
// Takes a window out of an exclusive mode when it goes (fullscreen.cpp).
void leave_exclusive_fullscreen(WindowShared& shared);

}  // namespace velmora::pellix::detail
