#include "velmora/window/webview_window.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "velmora/log/log.hpp"
#include "velmora/menu/menu.hpp"
#include "velmora/pellix/monitor.hpp"
#include "velmora/window/bridge.hpp"
#include "velmora/window/geometry.hpp"
#include "velmora/window/scaling.hpp"

namespace velmora::window {

// The application icon: a 256 x 256 RGBA PNG carried in the program.
extern const unsigned char kAppIconPng[];
extern const std::size_t kAppIconPngSize;

namespace {

constexpr const char* kTarget = "velmora_window::window";
constexpr const char* kIpcTarget = "velmora_window::ipc";
constexpr int kResizeBorder = 8;  // GTK units, so 8 x scale physical pixels

// What a web view's handlers need; lives as long as the view.
struct ViewData {
    WindowId id = 0;
    WindowContext context;
    ResourceSender resources;
    std::shared_ptr<const std::filesystem::path> bundle;
    std::vector<std::string> navigation_origins;  // pages and frames may go there
    std::vector<std::string> message_origins;     // and only these may post
    std::vector<ExtraMessageHandler> extra_handlers;
};

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

ViewData* view_data(WebKitWebView* view) {
    return static_cast<ViewData*>(g_object_get_data(G_OBJECT(view), "velmora-view"));
}

std::string js_value_text(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = jsc_value_to_string(value);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

void on_velmora_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    ViewData* d = view_data(view);
    if (!d) return;
    const char* uri = webkit_web_view_get_uri(view);
    const std::string origin = origin_of(uri ? uri : "");
    if (!contains(d->message_origins, origin)) {
        log::warn(kIpcTarget, "Dropped page message from foreign origin: {}", origin);
        return;
    }
    handle_webview_ipc_message(d->context, d->id, js_value_text(result));
}

void on_extra_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* handler = static_cast<std::pair<WebKitWebView*, std::size_t>*>(data);
    ViewData* d = view_data(handler->first);
    if (!d || handler->second >= d->extra_handlers.size()) return;
    std::optional<std::string> answer =
        d->extra_handlers[handler->second].on_message(d->id, js_value_text(result));
    if (answer)
        webkit_web_view_evaluate_javascript(handler->first, answer->c_str(), gssize(answer->size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    ViewData* d = view_data(view);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const std::string text = uri ? uri : "";
            if (text.rfind("about:", 0) == 0 ||
                (d && contains(d->navigation_origins, origin_of(text)))) {
                webkit_policy_decision_use(decision);
            } else {
                log::warn(kTarget, "Blocked navigation to foreign origin: {}", origin_of(text));
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            if (!webkit_response_policy_decision_is_mime_type_supported(
                    WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                webkit_policy_decision_ignore(decision);  // no downloads
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

// A development front end that does not answer gets the notice page instead of WebKit's own
// error page. Loads given up on purpose (cancelled, refused by policy) are left alone.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer) {
    const std::string address = failing_uri ? failing_uri : "";
    if (origin_of(address) != kDevOrigin) return FALSE;
    if (error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                  error->domain == WEBKIT_POLICY_ERROR))
        return FALSE;
    log::error(kTarget, "UI dev server not reachable: {}", address);
    webkit_web_view_load_html(view, ui_notice_page(address).c_str(), nullptr);
    return TRUE;
}

// Where the bundle is missing, or its index.html: the web view shows the notice instead.
bool bundle_found(const std::filesystem::path& bundle) {
    std::error_code ec;
    return std::filesystem::is_directory(bundle, ec) &&
           std::filesystem::is_regular_file(bundle / "index.html", ec);
}

std::string html_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    ViewData* d = view ? view_data(view) : nullptr;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    CustomProtocolRequest custom{uri ? uri : "", method ? method : "GET"};
    if (!d) {
        Responder(request).respond(ProtocolResponse{503, {}, {}, {}});
        return;
    }
    handle_custom_protocol_request(d->resources, d->bundle, std::move(custom), Responder(request));
}

// One context for every web view of the process, with the `velmora` scheme registered once.
WebKitWebContext* shared_context() {
    static WebKitWebContext* context = [] {
        WebKitWebContext* c = webkit_web_context_new();
        webkit_web_context_register_uri_scheme(c, "velmora", &on_scheme_request, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(c);
        webkit_security_manager_register_uri_scheme_as_secure(security, "velmora");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmora");
        g_signal_connect(c, "download-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                             webkit_download_cancel(download);
                         }),
                         nullptr);
        return c;
    }();
    return context;
}

void set_app_icon(pellix::Window& native) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    if (!gdk_pixbuf_loader_write(loader, kAppIconPng, kAppIconPngSize, &error) ||
        !gdk_pixbuf_loader_close(loader, &error)) {
        log::error(kTarget, "Failed to load icon: {}", error ? error->message : "unknown");
        if (error) g_error_free(error);
        g_object_unref(loader);
        return;
    }
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
    const int w = gdk_pixbuf_get_width(rgba);
    const int h = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        bytes.insert(bytes.end(), pixels + std::size_t(y) * stride,
                     pixels + std::size_t(y) * stride + std::size_t(w) * 4);
    g_object_unref(rgba);
    g_object_unref(loader);
    Result<std::shared_ptr<pellix::Icon>> icon =
        pellix::icon_from_rgba(std::move(bytes), std::uint32_t(w), std::uint32_t(h));
    if (!icon.ok()) {
        log::error(kTarget, "Failed to open icon: {}", icon.error().message());
        return;
    }
    native.set_icon(std::move(icon).value());
}

// Edge strips over a frameless window that start the window manager's resize; hidden while the
// window is maximised.
void install_resize_borders(pellix::Window& native) {
    struct Edge {
        GdkWindowEdge edge;
        GtkAlign halign, valign;
        int width, height;
    };
    const Edge edges[] = {
        {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kResizeBorder},
        {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kResizeBorder},
        {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, kResizeBorder, -1},
        {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, kResizeBorder, -1},
        {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, kResizeBorder,
         kResizeBorder},
        {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, kResizeBorder, kResizeBorder},
        {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, kResizeBorder, kResizeBorder},
        {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, kResizeBorder, kResizeBorder},
    };
    GtkWidget* window = native.widget();
    for (const Edge& e : edges) {
        GtkWidget* strip = gtk_event_box_new();
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), FALSE);
        gtk_event_box_set_above_child(GTK_EVENT_BOX(strip), TRUE);
        gtk_widget_set_halign(strip, e.halign);
        gtk_widget_set_valign(strip, e.valign);
        gtk_widget_set_size_request(strip, e.width, e.height);
        g_object_set_data(G_OBJECT(strip), "velmora-edge", GINT_TO_POINTER(e.edge));
        g_signal_connect(strip, "button-press-event",
                         G_CALLBACK(+[](GtkWidget* w, GdkEventButton* ev, gpointer) -> gboolean {
                             if (ev->button != 1) return FALSE;
                             auto edge = static_cast<GdkWindowEdge>(
                                 GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "velmora-edge")));
                             gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(w)),
                                                          edge, int(ev->button), int(ev->x_root),
                                                          int(ev->y_root), ev->time);
                             return TRUE;
                         }),
                         nullptr);
        gtk_overlay_add_overlay(GTK_OVERLAY(native.overlay()), strip);
        gtk_widget_show(strip);
        g_signal_connect_object(
            window, "window-state-event",
            G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* ev, gpointer strip) -> gboolean {
                gtk_widget_set_visible(GTK_WIDGET(strip),
                                       !(ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED));
                return FALSE;
            }),
            strip, GConnectFlags(0));
    }
}

}  // namespace

std::string ui_notice_page(std::string_view location) {
    char background[8];
    std::snprintf(background, sizeof background, "#%02x%02x%02x", kUiNoticeBackground.r,
                  kUiNoticeBackground.g, kUiNoticeBackground.b);
    std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Velmora</title><style>"
        "html,body{margin:0;height:100%;background:";
    page += background;
    page +=
        ";color:#e8ebf0;font:14px/1.5 sans-serif}"
        "main{padding:24px 32px}h1{font-size:18px;font-weight:600;margin:0 0 8px}"
        "p{margin:0 0 6px;color:#b4bccb}code{color:#e8ebf0;font:13px monospace;"
        "word-break:break-all}</style></head><body><main>"
        "<h1>The interface could not be loaded</h1><p>Nothing to show was found at <code>";
    page += html_escaped(location);
    page +=
        "</code></p><p>Reinstall Velmora, or start the front end's development server, then "
        "open the window again.</p></main></body></html>";
    return page;
}

std::string origin_of(const std::string& uri) {
    const std::size_t colon = uri.find("://");
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme = uri.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string host = uri.substr(colon + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (const std::size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme + "://" + host;
}

WebviewWindow::WebviewWindow(WindowId id, std::shared_ptr<pellix::Window> native,
                             std::shared_ptr<GpuContext> gpu, bool transparent_surface)
    : id_(id), native_(std::move(native)), surface_(std::move(gpu), transparent_surface) {}

WebviewWindow::~WebviewWindow() {
    menu::clear_window_edit_hook(id_);
}

Result<std::unique_ptr<WebviewWindow>> WebviewWindow::build(WindowOptions options, WindowId id,
                                                            const WebviewSettings& settings,
                                                            ResourceSender resources,
                                                            WindowContext context,
                                                            pellix::EventLoopTarget& target) {
    pellix::WindowAttributes attributes;
    attributes.title = options.title ? *options.title : "Velmora";
    attributes.decorations = options.title.has_value();
    attributes.resizable = options.resizable;
    attributes.maximizable = options.maximizable;
    attributes.always_on_top = options.always_on_top;
    attributes.transparent = options.transparent_surface;
    if (options.min_size) {
        attributes.constraints.min_width = pellix::LengthValue{true, options.min_size->first};
        attributes.constraints.min_height = pellix::LengthValue{true, options.min_size->second};
    }
    if (options.size)
        attributes.inner_size =
            pellix::SizeValue::logical_size(options.size->first, options.size->second);
    std::shared_ptr<pellix::Window> native =
        VELMORA_TRY(pellix::create_native_window(target, std::move(attributes)));
    std::unique_ptr<WebviewWindow> window(
        new WebviewWindow(id, native, context.gpu, options.transparent_surface));
    native->request_redraw();
    if (options.exclude_from_capture) native->set_excluded_from_capture(true);
    set_app_icon(*native);

    // The web view over the video surface.
    const bool dev = settings.ui_target == UiTarget::Dev;
    auto data = std::make_unique<ViewData>();
    data->id = id;
    data->context = std::move(context);
    data->resources = std::move(resources);
    data->message_origins = {kAppOrigin};
    if (dev) data->message_origins.push_back(kDevOrigin);
    data->navigation_origins = data->message_origins;
    if (options.content.kind == WebviewContent::Kind::Url) {
        const std::string own = origin_of(options.content.value);
        if (!contains(data->navigation_origins, own)) data->navigation_origins.push_back(own);
    }
    bool show_notice = false;
    if (options.content.kind == WebviewContent::Kind::BundleDir) {
        data->bundle = std::make_shared<const std::filesystem::path>(options.content.value);
        if (!bundle_found(*data->bundle)) {
            log::error(kTarget, "UI bundle not found: {}", options.content.value);
            show_notice = true;
        }
    }
    data->extra_handlers = settings.extra_handlers;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::vector<const char*> allow = {"velmora://app/*"};
    if (dev) allow.push_back("http://localhost:34256/*");
    allow.push_back(nullptr);
    const std::string script = build_init_script(settings.version, options.root, native->theme(),
                                                 settings.execution_scope);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* web_settings = webkit_settings_new();
    const std::string agent =
        std::string(webkit_settings_get_user_agent(web_settings)) + " Velmora/" + settings.version;
    webkit_settings_set_user_agent(web_settings, agent.c_str());
    webkit_settings_set_enable_developer_extras(web_settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(web_settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(web_settings, FALSE);

    GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                     shared_context(), "user-content-manager",
                                                     content, "settings", web_settings, nullptr));
    g_object_unref(web_settings);
    g_object_unref(content);
    if (!view_widget) return Err("Failed to create the web view");
    auto* view = WEBKIT_WEB_VIEW(view_widget);
    window->view_ = view;
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);

    ViewData* raw = data.release();
    g_object_set_data_full(G_OBJECT(view), "velmora-view", raw,
                           [](gpointer p) { delete static_cast<ViewData*>(p); });
    g_signal_connect(content, "script-message-received::velmora", G_CALLBACK(on_velmora_message),
                     view);
    webkit_user_content_manager_register_script_message_handler(content, "velmora");
    for (std::size_t i = 0; i < raw->extra_handlers.size(); ++i) {
        const std::string signal = "script-message-received::" + raw->extra_handlers[i].name;
        auto* handler = new std::pair<WebKitWebView*, std::size_t>(view, i);
        g_signal_connect_data(
            content, signal.c_str(), G_CALLBACK(on_extra_message), handler,
            [](gpointer p, GClosure*) {
                delete static_cast<std::pair<WebKitWebView*, std::size_t>*>(p);
            },
            GConnectFlags(0));
        webkit_user_content_manager_register_script_message_handler(
            content, raw->extra_handlers[i].name.c_str());
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);

    gtk_overlay_add_overlay(GTK_OVERLAY(native->overlay()), view_widget);
    gtk_widget_show(view_widget);
    if (!options.title && options.resizable) install_resize_borders(*native);

    switch (options.content.kind) {
        case WebviewContent::Kind::Html:
            webkit_web_view_load_html(view, options.content.value.c_str(), kAppIndex);
            break;
        case WebviewContent::Kind::BundleDir:
            if (show_notice)
                webkit_web_view_load_html(view, ui_notice_page(options.content.value).c_str(),
                                          nullptr);
            else
                webkit_web_view_load_uri(view, kAppIndex);
            break;
        case WebviewContent::Kind::Url:
            webkit_web_view_load_uri(view, options.content.value.c_str());
            break;
    }

    // Cut, Copy, Paste of the menus run in this window's page.
    menu::set_window_edit_hook(id, [view = window->view_](std::string_view command) {
        webkit_web_view_execute_editing_command(view, std::string(command).c_str());
    });

    // The video surface paints its last drawn image under the page.
    WebviewWindow* self = window.get();
    native->set_surface_painter(
        [self](cairo_t* cr) { self->surface_.paint(cr, self->native_->scale_factor()); });
    window->surface_.configure(native->inner_size());

    if (options.position) {
        Status placed = window->place_window(*options.position);
        if (!placed.ok())
            log::error(kTarget, "Failed to set initial position: {}", placed.error().message());
    }
    if (options.transparency) window->set_transparency(*options.transparency);
    Status themed = window->refresh_theme();
    if (!themed.ok()) log::error(kTarget, "Failed to refresh theme: {}", themed.error().message());
    return window;
}

Status WebviewWindow::fit_webview() {
    if (!view_) return Err("The web view is gone");
    gtk_widget_queue_resize(GTK_WIDGET(view_));
    surface_.configure(native_->inner_size());
    return {};
}

std::pair<double, double> WebviewWindow::logical_outer_size() const {
    Result<pellix::PhysicalSize> size = native_->outer_size();
    const pellix::PhysicalSize s = size.ok() ? *size : native_->inner_size();
    const double scale = native_->scale_factor();
    return {s.width / scale, s.height / scale};
}

Result<std::pair<double, double>> WebviewWindow::outer_position() const {
    pellix::PhysicalPosition p = VELMORA_TRY(native_->outer_position());
    return std::pair<double, double>{double(p.x), double(p.y)};
}

Status WebviewWindow::place_window(const InitialPosition& position) {
    std::vector<x11::Monitor> monitors = VELMORA_TRY(pellix::available_monitors());
    Result<pellix::PhysicalSize> outer = native_->outer_size();
    const pellix::PhysicalSize size = outer.ok() ? *outer : native_->inner_size();
    auto [x, y] = VELMORA_TRY(place(position, monitors, size.width, size.height));
    native_->set_outer_position(pellix::PositionValue{false, x, y});
    return {};
}

void WebviewWindow::set_min_size(std::int32_t width, std::int32_t height) {
    pellix::SizeConstraints current;
    {
        auto state = native_->state();
        std::lock_guard lock(state->mutex);
        current = state->constraints;
    }
    const auto [w, h] = requested_min_size(current, native_->scale_factor(), width, height);
    pellix::SizeConstraints next;
    next.min_width = pellix::LengthValue{true, w};
    next.min_height = pellix::LengthValue{true, h};
    native_->set_min_inner_size(next);
    const pellix::PhysicalSize client = native_->inner_size();
    native_->set_inner_size(pellix::SizeValue::physical(client.width, client.height));
}

void WebviewWindow::set_size(std::int32_t width, std::int32_t height) {
    const auto [w, h] =
        requested_size(native_->inner_size(), native_->scale_factor(), width, height);
    native_->set_inner_size(pellix::SizeValue::logical_size(w, h));
}

void WebviewWindow::set_transparency(double transparency) {
    native_->set_opacity(transparency_alpha(transparency) / 255.0);
}

void WebviewWindow::open_devtools() {
    if (!view_) return;
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    if (WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_))
        webkit_web_inspector_show(inspector);
}

void WebviewWindow::focus() {
    native_->set_focus();
}

void WebviewWindow::request_redraw() {
    native_->request_redraw();
}

Status WebviewWindow::redraw() {
    return surface_.render();
}

Status WebviewWindow::update_views(std::vector<FramebufferView> views) {
    VELMORA_TRY(surface_.update_views(std::move(views)));
    request_redraw();
    return {};
}

Status WebviewWindow::evaluate(const std::string& script) {
    if (!view_) return Err("The web view is gone");
    webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
}

Status WebviewWindow::forward_event_to_webview(const json::Value& value) {
    std::string script = "window.velmora.ipc.forward(";
    script += value.to_text();
    script += ")";
    if (!evaluate(script).ok()) return Err("Failed to send IPC message");
    return {};
}

void WebviewWindow::update_fullscreen_status(bool fullscreen) {
    Status done = evaluate(std::string("window.velmora.fullscreen.updateFullscreenStatus(") +
                           (fullscreen ? "true" : "false") + ")");
    if (!done.ok())
        log::error(kTarget, "Failed to update fullscreen status: {}", done.error().message());
}

Status WebviewWindow::refresh_theme() {
    const bool dark = native_->theme() == pellix::Theme::Dark;
    VELMORA_TRY(evaluate(dark ? "document.body.classList.add('dark');"
                              : "document.body.classList.remove('dark');"));
    surface_.set_dark(dark);
    request_redraw();
    return {};
}

Status WebviewWindow::apply_webview_resize_workaround() {
    if (!view_) return Err("The web view is gone");
    GtkWidget* widget = GTK_WIDGET(view_);
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    gtk_widget_set_size_request(widget, w + 1, h);
    gtk_widget_set_size_request(widget, -1, -1);
    gtk_widget_queue_resize(widget);
    return {};
}

void WebviewWindow::toggle_maximized() {
    auto state = native_->state();
    std::uint32_t flags;
    {
        std::lock_guard lock(state->mutex);
        flags = state->flags;
    }
    if (!(flags & pellix::kMaximizable)) return;
    native_->set_maximized(!(flags & pellix::kMaximized));
}

void WebviewWindow::minimize() {
    native_->set_minimized(true);
}
void WebviewWindow::show() {
    native_->set_visible(true);
}
void WebviewWindow::hide() {
    native_->set_visible(false);
}
Status WebviewWindow::start_dragging() {
    return native_->begin_move_drag();
}

Status WebviewWindow::check_webview_scaling(ManagerProxy proxy, runtime::Clock& clock) {
    if (!view_) return Err("The web view is gone");
    const double scale = native_->scale_factor();
    auto* check = new ScalingCheck{std::move(proxy), &clock, id_, scale,
                                   expected_page_width(native_->inner_size().width, scale)};
    webkit_web_view_evaluate_javascript(
        view_, "window.innerWidth", -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<ScalingCheck> check(static_cast<ScalingCheck*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::string text;
            if (value) {
                gchar* s = jsc_value_to_string(value);
                text = s ? s : "";
                g_free(s);
                g_object_unref(value);
            }
            if (error) g_error_free(error);
            handle_page_inner_width(text, *check);
        },
        check);
    return {};
}

}  // namespace velmora::window
