#pragma once

// Native windows of the layer: a GtkWindow holding a GtkOverlay whose base is the video surface
// (a drawing area) and whose overlay is the window's content (the web view). Sizes the layer
// reports are physical pixels: GTK units times the window's integer scale.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/pellix/event_loop.hpp"
#include "velmora/pellix/events.hpp"
#include "velmora/pellix/monitor.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _cairo cairo_t;

namespace velmora::pellix {

// A size or position either in physical pixels or in logical ones (times the scale factor).
struct SizeValue {
    bool logical = false;
    double width = 0;
    double height = 0;
    static SizeValue physical(std::uint32_t w, std::uint32_t h) {
        return {false, double(w), double(h)};
    }
    static SizeValue logical_size(double w, double h) { return {true, w, h}; }
};
struct PositionValue {
    bool logical = false;
    double x = 0;
    double y = 0;
};
struct LengthValue {
    bool logical = false;
    double value = 0;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

// Window flags kept in the window's state.
enum WindowFlag : std::uint32_t {
    kResizable = 0x1,
    kVisible = 0x2,
    kTopmost = 0x8,
    kTransparent = 0x20,
    kMaximized = 0x80,
    kMinimizable = 0x400,
    kMaximizable = 0x800,
    kClosable = 0x1000,
    kMinimized = 0x2000,
    kExclusiveFullscreen = 0x8000,
    kFullscreen = 0x10000,  // borderless
    kDecorated = 0x100000,
};

struct SizeConstraints {
    std::optional<LengthValue> min_width;
    std::optional<LengthValue> min_height;
};

// A window icon (shared; the pixels go with the last holder).
class Icon {
public:
    explicit Icon(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {}
    ~Icon();
    Icon(const Icon&) = delete;
    Icon& operator=(const Icon&) = delete;
    GdkPixbuf* pixbuf() const { return pixbuf_; }

private:
    GdkPixbuf* pixbuf_;
};

// An icon from 8-bit RGBA pixels. Fails when the byte count is not a multiple of 4 or the pixel
// count differs from width x height.
Result<std::shared_ptr<Icon>> icon_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                             std::uint32_t height);

// An icon from a PNG file (any depth; pixels without alpha are opaque).
Result<std::shared_ptr<Icon>> icon_from_png(const std::string& path);

// One display mode of a monitor: its RandR mode.
struct VideoMode {
    Monitor monitor;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t refresh_millihertz = 0;
    std::uint32_t mode_id = 0;
};

// The modes the monitor's first output offers, in RandR's order (loop thread).
Result<std::vector<VideoMode>> video_modes(const Monitor& monitor);

// Full screen without borders on a monitor (absent: the monitor the window is on), or with the
// display switched to a mode of its monitor.
struct FullscreenMode {
    enum class Kind { Borderless, Exclusive };
    Kind kind = Kind::Borderless;
    std::optional<Monitor> monitor;  // Borderless
    VideoMode video_mode;            // Exclusive
};

// What the window's owner and its signal handlers share; every access takes the lock briefly.
struct NativeWindowState {
    mutable std::mutex mutex;
    std::uint32_t flags = 0;
    Theme theme = Theme::Light;
    double scale_factor = 1.0;
    SizeConstraints constraints;
    std::shared_ptr<Icon> icon;
    bool excluded_from_capture = false;
};

struct WindowAttributes {
    std::string title = "Window";
    bool decorations = true;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool visible = true;
    bool always_on_top = false;
    bool transparent = false;
    bool drag_and_drop = true;            // files dragged onto the window are reported
    std::optional<SizeValue> inner_size;  // absent: 800 x 600 physical pixels
    SizeConstraints constraints;
};

namespace detail {
struct WindowShared;
}

// A native window. Released by its last holder on any thread; the widget itself is destroyed
// on the loop thread.
class Window {
public:
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    WindowId id() const;
    std::shared_ptr<NativeWindowState> state() const;
    // The GtkWindow, the content slot (the overlay) and the video surface.
    GtkWidget* widget() const;
    GtkWidget* overlay() const;
    GtkWidget* surface() const;
    // The X window id (0 before the window is realised).
    std::uint32_t xid() const;
    double scale_factor() const;
    Theme theme() const;
    bool is_decorated() const;

    // All below run on the loop thread.
    PhysicalSize inner_size() const;
    // Sets the client size (restoring a maximised window first).
    void set_inner_size(SizeValue size);
    void set_min_inner_size(SizeConstraints constraints);
    Result<PhysicalPosition> outer_position() const;
    Result<PhysicalSize> outer_size() const;
    // Moves the outer top-left corner (restoring a maximised window first).
    void set_outer_position(PositionValue position);
    void set_visible(bool visible);
    void set_maximized(bool maximized);
    void set_minimized(bool minimized);
    // Brings a visible, not minimised window to the front.
    void set_focus();
    // Starts moving the window with the pointer, as a caption drag does.
    Status begin_move_drag();
    void set_opacity(double opacity);
    void set_icon(std::shared_ptr<Icon> icon);
    void set_excluded_from_capture(bool excluded);
    // Moves the window into a fullscreen mode or back to where it was (absent); reports
    // FullscreenChanged. An exclusive mode goes back to the display's earlier mode when the window
    // leaves it, is released, or the loop ends.
    Status set_fullscreen(std::optional<FullscreenMode> mode);
    std::optional<FullscreenMode> fullscreen() const;
    // A paint without invalidation; many requests give one RedrawRequested.
    void request_redraw();
    // Paints the video surface after its RedrawRequested was delivered.
    void set_surface_painter(std::function<void(cairo_t*)> painter);

private:
    friend Result<std::shared_ptr<Window>> create_native_window(EventLoopTarget&, WindowAttributes);
    explicit Window(std::shared_ptr<detail::WindowShared> shared);
    std::shared_ptr<detail::WindowShared> shared_;
};

// Creates a top-level window on the loop thread.
Result<std::shared_ptr<Window>> create_native_window(EventLoopTarget& target,
                                                     WindowAttributes attributes);

// Whether the desktop asks for a dark look: the dark-theme preference, or a theme name (the
// GTK_THEME variable before the setting) ending in "dark".
Theme current_theme();
Theme theme_for(bool prefer_dark, const std::string& theme_name);

}  // namespace velmora::pellix
