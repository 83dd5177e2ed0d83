#pragma once

// One window of the shell: a native window (Linux: GtkWindow with the video surface) with one
// WebKit web view over the surface. Every operation runs on the loop thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/json/value.hpp"
#include "velmora/pellix/window.hpp"
#include "velmora/window/ipc.hpp"
#include "velmora/window/requests.hpp"
#include "velmora/window/resource.hpp"
#include "velmora/window/surface.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace velmora::window {

enum class UiTarget : std::uint8_t { Bundled = 0, Dev = 1 };

// The first page of the app mode and the origin of the development front end.
inline constexpr const char* kAppIndex = "velmora://app/index.html";
inline constexpr const char* kDevOrigin = "http://localhost:34256";

// The page shown instead of the UI when its bundle directory (or its index.html) is missing or
// the development server does not answer: the location it looked for, on a fixed background.
inline constexpr Rgba kUiNoticeBackground{29, 36, 51, 255};
std::string ui_notice_page(std::string_view location);

// A message handler besides "velmora", for inspection tools and benchmarks; it may answer
// with a script to evaluate in the page.
struct ExtraMessageHandler {
    std::string name;
    std::function<std::optional<std::string>(WindowId, const std::string&)> on_message;
};

// What every window of one manager shares.
struct WebviewSettings {
    UiTarget ui_target = UiTarget::Bundled;
    std::string version;
    std::string execution_scope = "prod";
    std::vector<ExtraMessageHandler> extra_handlers;
};

// "scheme://host[:port]" of an address ("file://" for files); empty when it has none.
std::string origin_of(const std::string& uri);

class WebviewWindow {
public:
    static Result<std::unique_ptr<WebviewWindow>> build(WindowOptions options, WindowId id,
                                                        const WebviewSettings& settings,
                                                        ResourceSender resources,
                                                        WindowContext context,
                                                        pellix::EventLoopTarget& target);
    ~WebviewWindow();
    WebviewWindow(const WebviewWindow&) = delete;
    WebviewWindow& operator=(const WebviewWindow&) = delete;

    WindowId id() const { return id_; }
    pellix::WindowId native_id() const { return native_->id(); }
    pellix::Window& native() { return *native_; }
    WebKitWebView* web_view() const { return view_; }
    const FramebufferSurface& surface() const { return surface_; }

    Status fit_webview();
    std::pair<double, double> logical_outer_size() const;
    Result<std::pair<double, double>> outer_position() const;
    Status place_window(const InitialPosition& position);
    void set_min_size(std::int32_t width, std::int32_t height);
    void set_size(std::int32_t width, std::int32_t height);
    void set_transparency(double transparency);
    void focus();
    // Turns on WebKit's developer extras and shows its inspector for this web view.
    void open_devtools();
    void request_redraw();
    Status redraw();
    Status update_views(std::vector<FramebufferView> views);
    Status forward_event_to_webview(const json::Value& value);
    void update_fullscreen_status(bool fullscreen);
    Status refresh_theme();
    Status apply_webview_resize_workaround();
    void toggle_maximized();
    void minimize();
    void show();
    void hide();
    Status start_dragging();
    // Asks the page for window.innerWidth; the answer goes to handle_page_inner_width.
    Status check_webview_scaling(ManagerProxy proxy, runtime::Clock& clock);
    // Evaluates a script in the page without waiting for its result.
    Status evaluate(const std::string& script);

private:
    WebviewWindow(WindowId id, std::shared_ptr<pellix::Window> native,
                  std::shared_ptr<GpuContext> gpu, bool transparent_surface);

    WindowId id_;
    std::shared_ptr<pellix::Window> native_;
    WebKitWebView* view_ = nullptr;
    FramebufferSurface surface_;
};

}  // namespace velmora::window
