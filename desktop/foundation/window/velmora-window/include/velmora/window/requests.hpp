#pragma once

// The vocabulary of the window shell: what other threads ask of the window manager, what it
// reports back, the parameters of a new window and a command from a page.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/base/result.hpp"
#include "velmora/json/value.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/time.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/window/model/window.hpp"

namespace velmora::sample {
class VideoSample;
}

namespace velmora::window {

// The manager's id of a window: the first window gets 1, ids are never reused.
using WindowId = std::uint32_t;

enum class ScreenCorner { TopLeft, TopRight, BottomLeft, BottomRight, Center };

// Where a new window goes, in physical pixels of the screen.
struct InitialPosition {
    enum class Kind { Corner, TopCenter, Exact };
    Kind kind = Kind::Corner;
    ScreenCorner corner = ScreenCorner::Center;
    double x = 0;
    double y = 0;
    std::shared_ptr<const InitialPosition> fallback;  // Exact only: used when (x, y) fits nowhere

    static InitialPosition at_corner(ScreenCorner c) { return {Kind::Corner, c}; }
    static InitialPosition top_center() { return {Kind::TopCenter}; }
    static InitialPosition exact(double x, double y, std::optional<InitialPosition> fallback = {}) {
        InitialPosition p{Kind::Exact, ScreenCorner::Center, x, y};
        if (fallback) p.fallback = std::make_shared<const InitialPosition>(std::move(*fallback));
        return p;
    }
};

// What the web view shows: an HTML text, index.html of a bundle directory served through the
// `velmora` scheme, or an address.
struct WebviewContent {
    enum class Kind { Html, BundleDir, Url };
    Kind kind = Kind::Html;
    std::string value = "content";
};

struct WindowOptions {
    std::optional<std::pair<double, double>> min_size;  // logical pixels
    std::optional<std::pair<double, double>> size;      // logical pixels
    std::optional<double> transparency;
    std::optional<std::string> title = std::string("Window");  // none: frameless
    std::optional<std::string> root;
    WebviewContent content;
    std::optional<InitialPosition> position;
    bool always_on_top = false;
    bool maximizable = true;
    bool resizable = true;
    bool exclude_from_capture = false;
    bool transparent_surface = false;
};

// WindowMenuItem and WindowMenuAccelerator (model/window.model): one entry of the application
// menu or of a context menu.

struct WindowCreationResult {
    WindowId id = 0;
};

using VideoSamplePtr = std::shared_ptr<const sample::VideoSample>;
using ChannelFrame = std::pair<std::string, VideoSamplePtr>;

namespace request {
struct CreateWindow {
    WindowOptions options;
    std::optional<runtime::OneshotSender<Result<WindowCreationResult>>> reply;
};
struct UpdateFramebufferViews {
    WindowId id;
    std::vector<FramebufferView> views;
};
struct PushChannelData {
    std::vector<ChannelFrame> frames;
};
struct ToggleMaximize {
    WindowId id;
};
struct StartDragging {
    WindowId id;
};
struct Show {
    WindowId id;
};
struct Hide {
    WindowId id;
};
struct CloseWindow {
    WindowId id;
};
struct Minimize {
    WindowId id;
};
struct UpdateAppMenu {
    std::vector<WindowMenuItem> items;
};
struct ShowContextMenu {
    WindowId id;
    std::vector<WindowMenuItem> items;
};
struct ShowMenu {
    WindowId id;
};
struct SetMinSize {
    WindowId id;
    std::int32_t width;
    std::int32_t height;
};
struct SetSize {
    WindowId id;
    std::int32_t width;
    std::int32_t height;
};
struct SetTransparency {
    WindowId id;
    std::optional<double> value;
};
struct Shortcut {
    bool ctrl;
    bool shift;
    bool meta;
    bool alt;
    std::string code;
};
struct Exit {};
struct Activate {
    WindowId id;
};
struct StaleSnapshot {
    WindowId id;
};
struct SendIpcMessage {
    std::optional<WindowId> target;
    json::Value value;
};
struct CheckWebviewScalingError {
    WindowId id;
};
struct RequestWebviewResizeWorkaround {
    WindowId id;
};
struct AllWindowsNoop {};
// Shows WebKit's inspector in every window.
struct OpenDevtools {};
}  // namespace request

using WindowManagerRequest =
    std::variant<request::CreateWindow, request::UpdateFramebufferViews, request::PushChannelData,
                 request::ToggleMaximize, request::StartDragging, request::Show, request::Hide,
                 request::CloseWindow, request::Minimize, request::UpdateAppMenu,
                 request::ShowContextMenu, request::ShowMenu, request::SetMinSize, request::SetSize,
                 request::SetTransparency, request::Shortcut, request::Exit, request::Activate,
                 request::StaleSnapshot, request::SendIpcMessage, request::CheckWebviewScalingError,
                 request::RequestWebviewResizeWorkaround, request::AllWindowsNoop,
                 request::OpenDevtools>;

// A request with the monotonic instant at which it was posted.
struct StampedRequest {
    WindowManagerRequest request;
    runtime::TimePoint posted_at;
};

namespace event {
struct OpenFileRequested {
    std::string path;
};
struct DeepLinkRequested {
    std::string url;
};
struct CloseWindowRequested {
    WindowId id;
};
struct CriticalError {
    std::shared_ptr<const Error> error;
};
struct MenuClicked {
    std::string id;
};
struct WindowMoved {
    WindowId id;
    double x;
    double y;
};
struct WindowResized {
    WindowId id;
    double width;
    double height;
};
struct WindowVisibilityChanged {
    WindowId id;
    bool visible;
};
struct WindowClosed {
    WindowId id;
};
struct StaleSnapshot {
    WindowId id;
};
}  // namespace event

using WindowManagerEvent =
    std::variant<event::OpenFileRequested, event::DeepLinkRequested, event::CloseWindowRequested,
                 event::CriticalError, event::MenuClicked, event::WindowMoved, event::WindowResized,
                 event::WindowVisibilityChanged, event::WindowClosed, event::StaleSnapshot>;

// One line, for logs and the inspection tool: `WindowResized { id: 1, width: 800.0, ... }`.
std::string debug_text(const WindowManagerEvent& event);

// A command from a page with the id of the posting window.
struct WebEventPayload {
    store::GenericCommand command;
};
struct IPCWebEvent {
    WebEventPayload payload;
    std::optional<WindowId> window;
};

}  // namespace velmora::window
