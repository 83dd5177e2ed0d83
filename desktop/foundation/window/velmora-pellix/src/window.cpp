#include "velmora/pellix/window.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "velmora/x11/capture_exclusion.hpp"
#include "window_shared.hpp"

// Xlib names a type Status; ours is the result type.
#undef Status

namespace velmora::pellix {

namespace {

using detail::WindowShared;

std::atomic<WindowId> next_window_id{1};

std::uint32_t round_to_u32(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(std::lround(v));
}

std::int32_t round_to_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(std::lround(v));
}

// Physical pixels of a size value at the window's scale factor.
PhysicalSize to_physical(SizeValue size, double scale) {
    if (!size.logical) return {round_to_u32(size.width), round_to_u32(size.height)};
    return {round_to_u32(size.width * scale), round_to_u32(size.height * scale)};
}

int to_units(double physical, int scale) {
    return std::max(1, static_cast<int>(std::lround(physical / scale)));
}

double length_in_units(const LengthValue& length, int scale) {
    return length.logical ? length.value : length.value / scale;
}

void apply_constraints(WindowShared& s, const SizeConstraints& c) {
    GdkGeometry geometry{};
    const int scale = s.scale();
    geometry.min_width =
        c.min_width ? std::max(1, int(std::lround(length_in_units(*c.min_width, scale)))) : 1;
    geometry.min_height =
        c.min_height ? std::max(1, int(std::lround(length_in_units(*c.min_height, scale)))) : 1;
    const bool any = c.min_width || c.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(s.window), nullptr, any ? &geometry : nullptr,
                                  any ? GDK_HINT_MIN_SIZE : GdkWindowHints(0));
}

void set_flag(NativeWindowState& state, std::uint32_t flag, bool on) {
    std::lock_guard lock(state.mutex);
    state.flags = on ? (state.flags | flag) : (state.flags & ~flag);
}

bool has_flag(const NativeWindowState& state, std::uint32_t flag) {
    std::lock_guard lock(state.mutex);
    return (state.flags & flag) != 0;
}

// The client area's size follows the window's allocation; the position follows the X
// configure notifications.
void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    auto* s = static_cast<WindowShared*>(data);
    if (allocation->width == s->last_width && allocation->height == s->last_height) return;
    s->last_width = allocation->width;
    s->last_height = allocation->height;
    const int scale = s->scale();
    WindowEvent e{s->id, WindowEvent::Kind::Resized};
    e.width = static_cast<std::uint32_t>(std::max(0, allocation->width) * scale);
    e.height = static_cast<std::uint32_t>(std::max(0, allocation->height) * scale);
    s->deliver(e);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* s = static_cast<WindowShared*>(data);
    if (event->x != s->last_x || event->y != s->last_y) {
        s->last_x = event->x;
        s->last_y = event->y;
        const int scale = s->scale();
        WindowEvent e{s->id, WindowEvent::Kind::Moved};
        e.x = event->x * scale;
        e.y = event->y * scale;
        s->deliver(e);
    }
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* s = static_cast<WindowShared*>(data);
    s->deliver(WindowEvent{s->id, WindowEvent::Kind::CloseRequested});
    return TRUE;  // the owner decides whether the window goes
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* s = static_cast<WindowShared*>(data);
    const GdkWindowState now = event->new_window_state;
    set_flag(*s->state, kMaximized, (now & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    set_flag(*s->state, kMinimized, (now & GDK_WINDOW_STATE_ICONIFIED) != 0);
    const bool fullscreen = (now & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    // A mode the layer switched itself is reported when it switches, with or without a window
    // manager that confirms it.
    if (s->fullscreen_mode) return FALSE;
    set_flag(*s->state, kFullscreen, fullscreen);
    if (fullscreen != s->fullscreen) {
        s->fullscreen = fullscreen;
        WindowEvent e{s->id, WindowEvent::Kind::FullscreenChanged};
        e.fullscreen = fullscreen;
        s->deliver(e);
    }
    return FALSE;
}

void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
    auto* s = static_cast<WindowShared*>(data);
    const double scale = s->scale();
    {
        std::lock_guard lock(s->state->mutex);
        if (s->state->scale_factor == scale) return;
        s->state->scale_factor = scale;
    }
    WindowEvent e{s->id, WindowEvent::Kind::ScaleFactorChanged};
    e.scale_factor = scale;
    s->deliver(e);
}

void on_theme_setting(GObject*, GParamSpec*, gpointer data) {
    auto* s = static_cast<WindowShared*>(data);
    const Theme theme = current_theme();
    {
        std::lock_guard lock(s->state->mutex);
        if (s->state->theme == theme) return;
        s->state->theme = theme;
    }
    WindowEvent e{s->id, WindowEvent::Kind::ThemeChanged};
    e.theme = theme;
    s->deliver(e);
}

gboolean on_surface_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* s = static_cast<WindowShared*>(data);
    s->deliver(RedrawRequested{s->id});
    if (s->painter) s->painter(cr);
    return FALSE;
}

void on_realize(GtkWidget* widget, gpointer data) {
    auto* s = static_cast<WindowShared*>(data);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        s->xid = static_cast<std::uint32_t>(gdk_x11_window_get_xid(gdk_window));
}

}  // namespace

Icon::~Icon() {
    if (pixbuf_) g_object_unref(pixbuf_);
}

Result<std::shared_ptr<Icon>> icon_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                             std::uint32_t height) {
    if (rgba.size() % 4 != 0)
        return Err("The length of the RGBA bytes (" + std::to_string(rgba.size()) +
                   ") is not a multiple of 4");
    const std::uint64_t pixel_count = rgba.size() / 4;
    const std::uint64_t expected = std::uint64_t(width) * height;
    if (pixel_count != expected)
        return Err("The dimensions " + std::to_string(width) + " x " + std::to_string(height) +
                   " = " + std::to_string(expected) + " do not match the pixel count " +
                   std::to_string(pixel_count));
    if (width == 0 || height == 0) return Err("An icon needs at least one pixel");
    auto* bytes = new std::vector<std::uint8_t>(std::move(rgba));
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        bytes->data(), GDK_COLORSPACE_RGB, TRUE, 8, int(width), int(height), int(width * 4),
        [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
        bytes);
    if (!pixbuf) return Err("Failed to create the icon");
    return std::make_shared<Icon>(pixbuf);
}

Result<std::shared_ptr<Icon>> icon_from_png(const std::string& path) {
    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (!loaded) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return Err("Unable to read the icon " + path + ": " + message);
    }
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    if (!rgba) return Err("Unable to read the icon " + path);
    const int width = gdk_pixbuf_get_width(rgba);
    const int height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    std::vector<std::uint8_t> bytes(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        std::memcpy(bytes.data() + std::size_t(y) * width * 4, pixels + std::size_t(y) * stride,
                    std::size_t(width) * 4);
    g_object_unref(rgba);
    return icon_from_rgba(std::move(bytes), std::uint32_t(width), std::uint32_t(height));
}

Theme theme_for(bool prefer_dark, const std::string& theme_name) {
    if (prefer_dark) return Theme::Dark;
    std::string lower = theme_name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string suffix = "dark";
    const bool dark = lower.size() >= suffix.size() &&
                      lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
    return dark ? Theme::Dark : Theme::Light;
}

Theme current_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    if (settings)
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                     &name, nullptr);
    std::string theme_name = name ? name : "";
    g_free(name);
    if (const char* env = std::getenv("GTK_THEME"); env && *env) theme_name = env;
    return theme_for(prefer_dark != FALSE, theme_name);
}

Window::Window(std::shared_ptr<detail::WindowShared> shared) : shared_(std::move(shared)) {}

Window::~Window() {
    x11::set_excluded_from_capture(shared_->xid, false);
    if (shared_->fullscreen_mode &&
        shared_->fullscreen_mode->kind == FullscreenMode::Kind::Exclusive) {
        auto* leaving = new std::shared_ptr<WindowShared>(shared_);
        run_on_event_loop_thread([leaving] {
            detail::leave_exclusive_fullscreen(**leaving);
            delete leaving;
        });
    }
    // The widget goes on the loop thread, on a later turn, whichever thread lets go.
    auto* hold = new std::shared_ptr<WindowShared>(std::move(shared_));
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<std::shared_ptr<WindowShared>*>(data);
            (*s)->painter = nullptr;
            GtkSettings* settings = gtk_settings_get_default();
            for (gulong id : (*s)->theme_handlers)
                if (id) g_signal_handler_disconnect(settings, id);
            gtk_widget_destroy((*s)->window);
            return G_SOURCE_REMOVE;
        },
        hold, [](gpointer data) { delete static_cast<std::shared_ptr<WindowShared>*>(data); });
}

WindowId Window::id() const {
    return shared_->id;
}
std::shared_ptr<NativeWindowState> Window::state() const {
    return shared_->state;
}
GtkWidget* Window::widget() const {
    return shared_->window;
}
GtkWidget* Window::overlay() const {
    return shared_->overlay;
}
GtkWidget* Window::surface() const {
    return shared_->surface;
}
std::uint32_t Window::xid() const {
    return shared_->xid;
}

double Window::scale_factor() const {
    std::lock_guard lock(shared_->state->mutex);
    return shared_->state->scale_factor;
}

Theme Window::theme() const {
    std::lock_guard lock(shared_->state->mutex);
    return shared_->state->theme;
}

bool Window::is_decorated() const {
    return has_flag(*shared_->state, kDecorated);
}

PhysicalSize Window::inner_size() const {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(shared_->window), &w, &h);
    const int scale = shared_->scale();
    return {static_cast<std::uint32_t>(std::max(0, w) * scale),
            static_cast<std::uint32_t>(std::max(0, h) * scale)};
}

void Window::set_inner_size(SizeValue size) {
    const int scale = shared_->scale();
    const PhysicalSize physical = to_physical(size, scale);
    set_maximized(false);
    const int w = to_units(physical.width, scale);
    const int h = to_units(physical.height, scale);
    if (!has_flag(*shared_->state, kResizable)) gtk_widget_set_size_request(shared_->window, w, h);
    gtk_window_resize(GTK_WINDOW(shared_->window), w, h);
}

void Window::set_min_inner_size(SizeConstraints constraints) {
    {
        std::lock_guard lock(shared_->state->mutex);
        shared_->state->constraints = constraints;
    }
    apply_constraints(*shared_, constraints);
}

Result<PhysicalPosition> Window::outer_position() const {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(shared_->window), &x, &y);
    const int scale = shared_->scale();
    return PhysicalPosition{x * scale, y * scale};
}

Result<PhysicalSize> Window::outer_size() const {
    GdkWindow* gdk_window = gtk_widget_get_window(shared_->window);
    if (!gdk_window) return inner_size();
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    const int scale = shared_->scale();
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, frame.width) * scale),
                        static_cast<std::uint32_t>(std::max(0, frame.height) * scale)};
}

void Window::set_outer_position(PositionValue position) {
    const int scale = shared_->scale();
    const double x = position.logical ? position.x * scale : position.x;
    const double y = position.logical ? position.y * scale : position.y;
    set_maximized(false);
    gtk_window_move(GTK_WINDOW(shared_->window), round_to_i32(x) / scale, round_to_i32(y) / scale);
}

void Window::set_visible(bool visible) {
    set_flag(*shared_->state, kVisible, visible);
    if (visible)
        gtk_widget_show(shared_->window);
    else
        gtk_widget_hide(shared_->window);
}

void Window::set_maximized(bool maximized) {
    const bool was = has_flag(*shared_->state, kMaximized);
    if (was == maximized) return;
    set_flag(*shared_->state, kMaximized, maximized);
    if (maximized)
        gtk_window_maximize(GTK_WINDOW(shared_->window));
    else
        gtk_window_unmaximize(GTK_WINDOW(shared_->window));
}

void Window::set_minimized(bool minimized) {
    set_flag(*shared_->state, kMinimized, minimized);
    if (minimized)
        gtk_window_iconify(GTK_WINDOW(shared_->window));
    else
        gtk_window_deiconify(GTK_WINDOW(shared_->window));
}

void Window::set_focus() {
    {
        std::lock_guard lock(shared_->state->mutex);
        const std::uint32_t f = shared_->state->flags;
        if (!(f & kVisible) || (f & kMinimized)) return;
    }
    if (gtk_window_is_active(GTK_WINDOW(shared_->window))) return;
    gtk_window_present(GTK_WINDOW(shared_->window));
}

Status Window::begin_move_drag() {
    GdkDisplay* display = gtk_widget_get_display(shared_->window);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return Err("No pointer device to drag the window with");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(shared_->window), 1, x, y, GDK_CURRENT_TIME);
    return {};
}

void Window::set_opacity(double opacity) {
    gtk_widget_set_opacity(shared_->window, std::clamp(opacity, 0.0, 1.0));
}

void Window::set_icon(std::shared_ptr<Icon> icon) {
    gtk_window_set_icon(GTK_WINDOW(shared_->window), icon ? icon->pixbuf() : nullptr);
    std::lock_guard lock(shared_->state->mutex);
    shared_->state->icon = std::move(icon);
}

void Window::set_excluded_from_capture(bool excluded) {
    {
        std::lock_guard lock(shared_->state->mutex);
        shared_->state->excluded_from_capture = excluded;
    }
    if (shared_->xid) x11::set_excluded_from_capture(shared_->xid, excluded);
}

void Window::request_redraw() {
    gtk_widget_queue_draw(shared_->surface);
}

void Window::set_surface_painter(std::function<void(cairo_t*)> painter) {
    shared_->painter = std::move(painter);
}

Result<std::shared_ptr<Window>> create_native_window(EventLoopTarget& target,
                                                     WindowAttributes attributes) {
    if (!is_event_loop_thread()) return Err("Windows are created on the event-loop thread");
    auto shared = std::make_shared<WindowShared>();
    shared->id = next_window_id.fetch_add(1);
    shared->core = target.core;
    shared->state = std::make_shared<NativeWindowState>();

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) return Err("Failed to create the window");
    shared->window = window;
    gtk_window_set_title(GTK_WINDOW(window), attributes.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), attributes.decorations);
    gtk_window_set_resizable(GTK_WINDOW(window), attributes.resizable);
    gtk_window_set_deletable(GTK_WINDOW(window), attributes.closable);
    gtk_window_set_keep_above(GTK_WINDOW(window), attributes.always_on_top);
    if (attributes.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }
    shared->overlay = gtk_overlay_new();
    shared->surface = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(shared->overlay), shared->surface);
    gtk_container_add(GTK_CONTAINER(window), shared->overlay);

    std::uint32_t flags = kClosable;
    if (attributes.decorations) flags |= kDecorated;
    if (attributes.resizable) flags |= kResizable;
    if (attributes.minimizable) flags |= kMinimizable;
    if (attributes.maximizable) flags |= kMaximizable;
    if (attributes.always_on_top) flags |= kTopmost;
    if (attributes.transparent) flags |= kTransparent;
    if (attributes.visible) flags |= kVisible;
    const int scale = shared->scale();
    {
        std::lock_guard lock(shared->state->mutex);
        shared->state->flags = flags;
        shared->state->scale_factor = scale;
        shared->state->theme = current_theme();
        shared->state->constraints = attributes.constraints;
    }

    // The first client size, held to the minimum.
    PhysicalSize size =
        attributes.inner_size ? to_physical(*attributes.inner_size, scale) : PhysicalSize{800, 600};
    const SizeConstraints& c = attributes.constraints;
    if (c.min_width)
        size.width = std::max<std::uint32_t>(
            size.width,
            round_to_u32(c.min_width->logical ? c.min_width->value * scale : c.min_width->value));
    if (c.min_height)
        size.height = std::max<std::uint32_t>(
            size.height, round_to_u32(c.min_height->logical ? c.min_height->value * scale
                                                            : c.min_height->value));
    gtk_window_set_default_size(GTK_WINDOW(window), to_units(size.width, scale),
                                to_units(size.height, scale));
    apply_constraints(*shared, c);

    WindowShared* raw = shared.get();
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), raw);
    g_signal_connect(window, "size-allocate", G_CALLBACK(on_size_allocate), raw);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), raw);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_factor), raw);
    g_signal_connect(shared->surface, "draw", G_CALLBACK(on_surface_draw), raw);
    GtkSettings* settings = gtk_settings_get_default();
    shared->theme_handlers[0] =
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_setting), raw);
    shared->theme_handlers[1] = g_signal_connect(
        settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_setting), raw);

    detail::attach_keyboard(*shared);
    if (attributes.drag_and_drop) detail::attach_drop_target(*shared);

    gtk_widget_show_all(shared->overlay);
    gtk_widget_realize(window);
    if (attributes.visible) gtk_widget_show(window);
    return std::shared_ptr<Window>(new Window(std::move(shared)));
}

}  // namespace velmora::pellix
