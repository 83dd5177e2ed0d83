#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>

#include "velmora/log/log.hpp"
#include "velmora/pellix/monitor.hpp"
#include "velmora/pellix/window.hpp"
#include "velmora/screen_picker/picker.hpp"

namespace velmora::screen_picker {
namespace {

// The web-view host's message channel as the pages know it.
constexpr const char* kHostScript =
    "window.ipc = Object.freeze({ postMessage: (message) => "
    "window.webkit.messageHandlers.ipc.postMessage(String(message)) });";

// "scheme://host" of an address, lower-cased; empty when it has none.
std::string origin_of(const char* uri) {
    const std::string text = uri ? uri : "";
    const std::size_t colon = text.find("://");
    if (colon == std::string::npos || colon == 0) return {};
    const std::size_t end = text.find_first_of("/?#", colon + 3);
    std::string origin = text.substr(0, end);
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

bool on_page_origin(WebKitWebView* view) {
    return origin_of(webkit_web_view_get_uri(view)) == kPageOrigin;
}

std::string message_text(WebKitJavascriptResult* result) {
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// The handlers of one view; they live as long as the view does.
struct ViewHandlers {
    std::function<void(const std::string&)> on_message;
    std::vector<ProbeHandler> probes;
};

struct ProbeSlot {
    WebKitWebView* view;
    std::size_t index;
};

ViewHandlers* handlers_of(WebKitWebView* view) {
    return static_cast<ViewHandlers*>(g_object_get_data(G_OBJECT(view), "velmora-picker"));
}

void on_ipc_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    ViewHandlers* handlers = handlers_of(view);
    if (!handlers || !on_page_origin(view)) {
        log::warn(kLogTarget, "Dropped page message from foreign origin: {}",
                  origin_of(webkit_web_view_get_uri(view)));
        return;
    }
    handlers->on_message(message_text(result));
}

void on_probe_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* slot = static_cast<ProbeSlot*>(data);
    ViewHandlers* handlers = handlers_of(slot->view);
    if (handlers && on_page_origin(slot->view))
        handlers->probes[slot->index].on_message(message_text(result));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string text = uri ? uri : "";
        if (text.rfind("about:", 0) == 0 || origin_of(uri) == kPageOrigin)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void add_user_script(WebKitUserContentManager* content, const std::string& source) {
    static const char* const allow[] = {"velmora://app/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

class GtkPickerView final : public PickerView {
public:
    GtkPickerView(std::shared_ptr<pellix::Window> native, WebKitWebView* view)
        : native_(std::move(native)), view_(view) {
        g_object_ref(view_);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkPickerView::on_load_changed), this);
    }
    ~GtkPickerView() override {
        g_signal_handlers_disconnect_by_data(view_, this);
        g_object_unref(view_);
        native_->set_surface_painter(nullptr);
    }

    // Scripts wait for the page's document: one evaluated earlier would run in the empty
    // document that the page replaces, and its state would be lost.
    Status evaluate(const std::string& script) override {
        if (!committed_) {
            pending_.push_back(script);
            return {};
        }
        webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return {};
    }
    pellix::WindowId native_id() const override { return native_->id(); }

private:
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkPickerView*>(data);
        if (event != WEBKIT_LOAD_COMMITTED || self->committed_) return;
        self->committed_ = true;
        for (const std::string& script : std::exchange(self->pending_, {}))
            (void)self->evaluate(script);
    }

    std::shared_ptr<pellix::Window> native_;
    WebKitWebView* view_;
    bool committed_ = false;
    std::vector<std::string> pending_;
};

struct Placed {
    GtkWidget* window;
    GtkWidget* view;
    x11::Monitor monitor;
};

class GtkPickerPlatform final : public PickerPlatform {
public:
    GtkPickerPlatform(pellix::EventLoopTarget& target, GtkPickerOptions options)
        : target_(target), options_(std::move(options)) {
        composited_ = gdk_screen_is_composited(gdk_screen_get_default()) != FALSE;
    }
    ~GtkPickerPlatform() override {
        for (GdkPixbuf* image : backdrops_)
            if (image) g_object_unref(image);
    }

    Result<std::vector<x11::Monitor>> monitors() override {
        std::vector<x11::Monitor> list =
            VELMORA_TRY(options_.monitors ? options_.monitors() : pellix::available_monitors());
        // Without a compositor a window cannot show what lies under it: take each display's
        // image now, before any picker window is mapped, and paint it under the page.
        if (!composited_) {
            GdkWindow* root = gdk_get_default_root_window();
            const int scale = std::max(1, gdk_window_get_scale_factor(root));
            for (const x11::Monitor& m : list)
                backdrops_.push_back(gdk_pixbuf_get_from_window(
                    root, m.x / scale, m.y / scale, std::max<int>(1, int(m.width) / scale),
                    std::max<int>(1, int(m.height) / scale)));
        }
        return list;
    }

    Result<std::unique_ptr<PickerView>> create_view(const PickerViewSpec& spec) override {
        const x11::Monitor& m = spec.monitor;
        pellix::WindowAttributes attributes;
        attributes.title = kWindowTitle;
        attributes.resizable = false;
        attributes.transparent = composited_;
        attributes.decorations = false;
        attributes.always_on_top = true;
        attributes.visible = false;  // shown once it covers its display
        attributes.inner_size = pellix::SizeValue::physical(m.width, m.height);
        std::shared_ptr<pellix::Window> native =
            VELMORA_TRY(pellix::create_native_window(target_, std::move(attributes)));
        GtkWindow* gtk_window = GTK_WINDOW(native->widget());
        gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
        gtk_window_set_skip_pager_hint(gtk_window, TRUE);
        native->request_redraw();

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        add_user_script(content, kHostScript);
        add_user_script(content, spec.start_script);
        if (!options_.probe_script.empty()) add_user_script(content, options_.probe_script);
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
        GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                                    content, "settings", settings, nullptr));
        g_object_unref(settings);
        if (!widget) {
            g_object_unref(content);
            return Err("Failed to create the web view");
        }
        auto* view = WEBKIT_WEB_VIEW(widget);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);

        auto* handlers = new ViewHandlers{spec.on_message, options_.probes};
        g_object_set_data_full(G_OBJECT(view), "velmora-picker", handlers,
                               [](gpointer p) { delete static_cast<ViewHandlers*>(p); });
        g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_ipc_message), view);
        webkit_user_content_manager_register_script_message_handler(content, "ipc");
        for (std::size_t i = 0; i < handlers->probes.size(); ++i) {
            const std::string signal = "script-message-received::" + handlers->probes[i].name;
            g_signal_connect_data(
                content, signal.c_str(), G_CALLBACK(on_probe_message), new ProbeSlot{view, i},
                [](gpointer p, GClosure*) { delete static_cast<ProbeSlot*>(p); }, GConnectFlags(0));
            webkit_user_content_manager_register_script_message_handler(
                content, handlers->probes[i].name.c_str());
        }
        g_object_unref(content);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
        g_signal_connect(
            view, "context-menu",
            G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                           gpointer) -> gboolean { return TRUE; }),
            nullptr);
        gtk_overlay_add_overlay(GTK_OVERLAY(native->overlay()), widget);
        gtk_widget_show(widget);
        webkit_web_view_load_html(view, picker_page_html().c_str(), kPageUrl);

        GdkPixbuf* backdrop = nullptr;
        if (!composited_ && std::size_t(spec.id) < backdrops_.size() && spec.id >= 0)
            backdrop = backdrops_[std::size_t(spec.id)];
        if (backdrop) g_object_ref(backdrop);
        native->set_surface_painter([backdrop = std::shared_ptr<GdkPixbuf>(backdrop,
                                                                           [](GdkPixbuf* p) {
                                                                               if (p)
                                                                                   g_object_unref(
                                                                                       p);
                                                                           }),
                                     surface = native->surface()](cairo_t* cr) {
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            if (!backdrop) {
                cairo_set_source_rgba(cr, 0, 0, 0, 0);
                cairo_paint(cr);
                return;
            }
            const double sx = double(gtk_widget_get_allocated_width(surface)) /
                              gdk_pixbuf_get_width(backdrop.get());
            const double sy = double(gtk_widget_get_allocated_height(surface)) /
                              gdk_pixbuf_get_height(backdrop.get());
            cairo_scale(cr, sx, sy);
            gdk_cairo_set_source_pixbuf(cr, backdrop.get(), 0, 0);
            cairo_paint(cr);
        });

        native->set_outer_position(pellix::PositionValue{false, double(m.x), double(m.y)});
        native->set_inner_size(pellix::SizeValue::physical(m.width, m.height));
        native->set_visible(true);
        gtk_widget_grab_focus(widget);
        placed_.push_back({native->widget(), widget, m});
        return std::unique_ptr<PickerView>(new GtkPickerView(std::move(native), view));
    }

    void focus_under_pointer() override {
        if (placed_.empty()) return;
        const Placed* chosen = &placed_.front();
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer) {
            GdkScreen* screen = nullptr;
            int x = 0, y = 0;
            gdk_device_get_position(pointer, &screen, &x, &y);
            const int scale =
                std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
            const std::int64_t px = std::int64_t(x) * scale, py = std::int64_t(y) * scale;
            for (const Placed& p : placed_) {
                const x11::Monitor& m = p.monitor;
                if (px >= m.x && py >= m.y && px < std::int64_t(m.x) + m.width &&
                    py < std::int64_t(m.y) + m.height) {
                    chosen = &p;
                    break;
                }
            }
        }
        gtk_window_present(GTK_WINDOW(chosen->window));
        gtk_widget_grab_focus(chosen->view);
    }

private:
    pellix::EventLoopTarget& target_;
    GtkPickerOptions options_;
    bool composited_ = false;
    std::vector<GdkPixbuf*> backdrops_;
    std::vector<Placed> placed_;
};

}  // namespace

std::unique_ptr<PickerPlatform> create_gtk_picker_platform(pellix::EventLoopTarget& target,
                                                           GtkPickerOptions options) {
    return std::make_unique<GtkPickerPlatform>(target, std::move(options));
}

Result<std::optional<ScreenPickerSelection>> run_screen_picker(ScreenPickerMode mode,
                                                               GtkPickerOptions options) {
    auto loop = VELMORA_TRY(pellix::EventLoop<ScreenPickerUserEvent>::create());
    UserEventSender send =
        [proxy = loop.create_proxy()](ScreenPickerUserEvent event) -> std::optional<std::string> {
        if (auto failed = proxy.send_user_event(std::move(event))) return failed->text;
        return std::nullopt;
    };
    std::unique_ptr<PickerPlatform> platform =
        create_gtk_picker_platform(loop.target(), std::move(options));
    Result<PickerSetup> setup = create_picker_windows(mode, *platform, std::move(send));
    Result<std::optional<ScreenPickerSelection>> outcome = std::nullopt;
    if (setup.ok()) {
        PickerLoop picker{std::move(setup).value(), std::nullopt, std::nullopt};
        loop.run([&](const pellix::Event<ScreenPickerUserEvent>& event, pellix::EventLoopTarget&,
                     pellix::ControlFlow& flow) { handle_picker_loop_event(event, flow, picker); });
        outcome = picker_outcome(picker);
    } else {
        outcome = Err(std::move(setup).error());
    }
    // Windows made so far go with the set-up; their widgets are destroyed on the next turns.
    setup = Err("released");
    platform.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return outcome;
}

}  // namespace velmora::screen_picker
