#include "velmora/window/manager.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <pthread.h>

#include <mutex>
#include <thread>
#include <unordered_map>

#include "velmora/execution_scope/execution_scope.hpp"
#include "velmora/log/log.hpp"
#include "velmora/pellix/event_loop.hpp"
#include "velmora/window/menu.hpp"
#include "velmora/window/scaling.hpp"

namespace velmora::window {
namespace {

constexpr const char* kTarget = "velmora_window::manager";

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

void send_manager_event(const runtime::BroadcastSender<WindowManagerEvent>& events,
                        WindowManagerEvent event) {
    Result<std::size_t> sent = events.send(std::move(event));
    if (!sent.ok()) log::error(kTarget, "Unable to send manager event: {}", sent.error().message());
}

}  // namespace

bool RequestGate::admit(const StampedRequest& request, runtime::TimePoint now) {
    if (now - last_report_ > kSkipReportInterval && skipped_ > 0) {
        log::warn(kTarget, "Skipped {} window requests", skipped_);
        skipped_ = 0;
        last_report_ = now;
    }
    if (std::holds_alternative<request::PushChannelData>(request.request) &&
        now - request.posted_at > kStaleFrameAge) {
        ++skipped_;
        return false;
    }
    return true;
}

class WindowManager {
public:
    pellix::EventLoop<StampedRequest> loop;
    ShellConfig config;
    WebviewSettings settings;
    ManagerProxy proxy;
    WindowContext context;
    ResourceSender resources;
    runtime::BroadcastSender<WindowManagerEvent> events;
    std::unique_ptr<AppMenu> menu;

    explicit WindowManager(pellix::EventLoop<StampedRequest> l) : loop(std::move(l)) {}
};

namespace {

struct HandlerState {
    WindowManager& m;
    std::unordered_map<WindowId, std::unique_ptr<WebviewWindow>> windows;
    std::vector<ChannelFrame> pending;
    RequestGate gate;
    ScheduleSender scaling;
    WindowId last_window_id = 0;

    WebviewWindow* find(WindowId id) {
        auto it = windows.find(id);
        return it == windows.end() ? nullptr : it->second.get();
    }
    WebviewWindow* find_native(pellix::WindowId native) {
        for (auto& [id, w] : windows)
            if (w->native_id() == native) return w.get();
        return nullptr;
    }
    void emit(WindowManagerEvent e) { send_manager_event(m.events, std::move(e)); }
};

menu::PopupTarget popup_target(WebviewWindow& w) {
    return {w.id(), w.native().widget(), std::nullopt};
}

// Clicks of every native menu arrive on the menu layer's one channel; the thread
// "menu-manager" turns them into MenuClicked on the events of the latest window manager.
std::mutex menu_events_mutex;
std::optional<runtime::BroadcastSender<WindowManagerEvent>> menu_events;

void start_menu_manager(runtime::BroadcastSender<WindowManagerEvent> events) {
    {
        std::lock_guard lock(menu_events_mutex);
        menu_events = std::move(events);
    }
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread([] {
            pthread_setname_np(pthread_self(), "menu-manager");
            for (;;) {
                menu::MenuEvent clicked = menu::receive_menu_event();
                std::lock_guard lock(menu_events_mutex);
                if (menu_events) send_manager_event(*menu_events, event::MenuClicked{clicked.id});
            }
        }).detach();
    });
}

void reply_creation(std::optional<runtime::OneshotSender<Result<WindowCreationResult>>>& reply,
                    Result<WindowCreationResult> result) {
    if (!reply) return;
    const std::string shown =
        result.ok() ? "Ok(WindowCreationResult { id: " + std::to_string(result->id) + " })"
                    : "Err(" + result.error().chain_text() + ")";
    if (!reply->send(std::move(result)).ok())
        log::error(kTarget, "Unable to send window creation result: {}", shown);
}

void create_window(HandlerState& s, request::CreateWindow& r) {
    const WindowId id = ++s.last_window_id;
    Result<std::unique_ptr<WebviewWindow>> built = WebviewWindow::build(
        std::move(r.options), id, s.m.settings, s.m.resources, s.m.context, s.m.loop.target());
    if (!built.ok()) {
        log::error(kTarget, "Unable to create window: {}", built.error().chain_text());
        reply_creation(r.reply, Err(std::move(built).error()));
        return;
    }
    std::unique_ptr<WebviewWindow> window = std::move(built).value();
    if (Status fitted = window->fit_webview(); !fitted.ok())
        log::error(kTarget, "Unable to resize window: {}", fitted.error().message());
    s.windows.emplace(id, std::move(window));
    // Without it the window still works; it only misses the menu's theme record.
    if (Status set = s.m.menu->init_for_window(id); !set.ok())
        log::error(kTarget, "{}", set.error().message());
    reply_creation(r.reply, WindowCreationResult{id});
}

void handle_request(HandlerState& s, StampedRequest&& stamped, pellix::ControlFlow& flow) {
    if (!s.gate.admit(stamped, s.m.config.clock->now())) return;
    auto unknown = [](const char* what, WindowId id) {
        log::warn(kTarget, "Requested {} for unknown window id: {}", what, id);
    };
    std::visit(
        Overloaded{
            [&](request::CreateWindow& r) { create_window(s, r); },
            [&](request::UpdateFramebufferViews& r) {
                WebviewWindow* w = s.find(r.id);
                if (!w)
                    return log::warn(
                        kTarget, "Requested framebuffer update for unknown window id: {}", r.id);
                if (Status done = w->update_views(std::move(r.views)); !done.ok())
                    log::error(kTarget, "Unable to update framebuffer views: {}",
                               done.error().message());
            },
            [&](request::PushChannelData& r) {
                for (auto& frame : r.frames) s.pending.push_back(std::move(frame));
                for (auto& [id, w] : s.windows) w->request_redraw();
            },
            [&](request::ToggleMaximize& r) {
                if (WebviewWindow* w = s.find(r.id)) return w->toggle_maximized();
                unknown("maximize", r.id);
            },
            [&](request::StartDragging& r) {
                WebviewWindow* w = s.find(r.id);
                if (!w) return unknown("dragging", r.id);
                if (Status done = w->start_dragging(); !done.ok())
                    log::error(kTarget, "Unable to start dragging: {}", done.error().message());
            },
            [&](request::Show& r) {
                WebviewWindow* w = s.find(r.id);
                if (!w) return unknown("show", r.id);
                w->show();
                s.emit(event::WindowVisibilityChanged{r.id, true});
            },
            [&](request::Hide& r) {
                WebviewWindow* w = s.find(r.id);
                if (!w) return unknown("hide", r.id);
                w->hide();
                s.emit(event::WindowVisibilityChanged{r.id, false});
            },
            [&](request::CloseWindow& r) {
                s.windows.erase(r.id);
                s.emit(event::WindowClosed{r.id});
            },
            [&](request::Minimize& r) {
                if (WebviewWindow* w = s.find(r.id)) return w->minimize();
                unknown("minimize", r.id);
            },
            [&](request::UpdateAppMenu& r) {
                if (Status done = s.m.menu->update(std::move(r.items)); !done.ok())
                    log::error(kTarget, "Unable to update app menu: {}", done.error().message());
            },
            [&](request::ShowContextMenu& r) {
                WebviewWindow* w = s.find(r.id);
                if (!w) return unknown("context menu", r.id);
                if (Status done = s.m.menu->show_context_menu(popup_target(*w), r.items);
                    !done.ok())
                    log::error(kTarget, "Unable to show context menu: {}", done.error().message());
            },
            [&](request::ShowMenu& r) {
                WebviewWindow* w = s.find(r.id);
                if (!w) return unknown("show menu", r.id);
                if (Status done = s.m.menu->show_menu(popup_target(*w)); !done.ok())
                    log::error(kTarget, "Unable to show menu: {}", done.error().message());
            },
            [&](request::SetMinSize& r) {
                if (WebviewWindow* w = s.find(r.id)) return w->set_min_size(r.width, r.height);
                unknown("set min size", r.id);
            },
            [&](request::SetSize& r) {
                if (WebviewWindow* w = s.find(r.id)) return w->set_size(r.width, r.height);
                unknown("set size", r.id);
            },
            [&](request::SetTransparency& r) {
                if (WebviewWindow* w = s.find(r.id))
                    return w->set_transparency(r.value.value_or(0));
                unknown("set transparency", r.id);
            },
            [&](request::Shortcut& r) {
                std::optional<std::string> matched = s.m.menu->handle_shortcut(r);
                if (!matched) return;
                if (!s.m.events.send(event::MenuClicked{*matched}).ok())
                    log::error(kTarget, "Unable to handle shortcut: {}", runtime::kChannelClosed);
            },
            [&](request::Exit&) { flow.set_exit(0); },
            [&](request::Activate& r) {
                if (WebviewWindow* w = s.find(r.id)) return w->focus();
                unknown("activate", r.id);
            },
            [&](request::StaleSnapshot& r) {
                if (s.m.context.stale) s.m.context.stale->taken(r.id);
                s.emit(event::StaleSnapshot{r.id});
            },
            [&](request::SendIpcMessage& r) {
                auto forward = [&](WebviewWindow& w) {
                    if (Status done = w.forward_event_to_webview(r.value); !done.ok())
                        log::error(kTarget, "Unable to send IPC message: {}",
                                   done.error().message());
                };
                if (r.target) {
                    if (WebviewWindow* w = s.find(*r.target)) forward(*w);
                    return;
                }
                for (auto& [id, w] : s.windows) forward(*w);
            },
            [&](request::CheckWebviewScalingError& r) {
                WebviewWindow* w = s.find(r.id);
                if (!w) return;
                if (Status done = w->check_webview_scaling(s.m.proxy, *s.m.config.clock);
                    !done.ok())
                    log::warn(kTarget, "Unable to check webview scaling error: {}",
                              done.error().message());
            },
            [&](request::RequestWebviewResizeWorkaround& r) {
                WebviewWindow* w = s.find(r.id);
                if (!w) return;
                if (Status done = w->apply_webview_resize_workaround(); !done.ok())
                    log::error(kTarget, "Unable to request webview resize workaround: {}",
                               done.error().message());
            },
            [&](request::AllWindowsNoop&) {},
            [&](request::OpenDevtools&) {
                for (auto& [id, w] : s.windows) w->open_devtools();
            },
        },
        stamped.request);
}

void handle_window_event(HandlerState& s, const pellix::WindowEvent& e) {
    using Kind = pellix::WindowEvent::Kind;
    WebviewWindow* w = s.find_native(e.window_id);
    if (!w) {
        const char* what = "";
        switch (e.kind) {
            case Kind::Resized:
                what = "Requested resize for unknown internal window id: ";
                break;
            case Kind::Moved:
                what = "Received move event for unknown internal window id: ";
                break;
            case Kind::CloseRequested:
                what = "Requested close for unknown internal window id: ";
                break;
            case Kind::ScaleFactorChanged:
                what = "Requested scale factor change for unknown internal window id: ";
                break;
            case Kind::ThemeChanged:
                what = "Requested theme change for unknown internal window id: ";
                break;
            case Kind::FullscreenChanged:
                what = "Requested fullscreen change for unknown internal window id: ";
                break;
            default:
                // Keys, focus and drops are not the manager's.
                return;
        }
        log::warn(kTarget, "{}{}", what, e.window_id);
        return;
    }
    switch (e.kind) {
        case Kind::Resized: {
            if (Status fitted = w->fit_webview(); !fitted.ok()) {
                log::error(kTarget, "Unable to resize window: {}", fitted.error().message());
            } else {
                const auto [width, height] = w->logical_outer_size();
                s.emit(event::WindowResized{w->id(), width, height});
            }
            send_schedule_request(s.scaling, w->id());
            break;
        }
        case Kind::Moved: {
            Result<std::pair<double, double>> p = w->outer_position();
            if (!p.ok()) {
                log::error(kTarget, "Unable to get window position: {}", p.error().message());
                break;
            }
            s.emit(event::WindowMoved{w->id(), p->first, p->second});
            break;
        }
        case Kind::CloseRequested:
            s.emit(event::CloseWindowRequested{w->id()});
            break;
        case Kind::ScaleFactorChanged:
            if (Status fitted = w->fit_webview(); !fitted.ok())
                log::error(kTarget, "Unable to resize window: {}", fitted.error().message());
            break;
        case Kind::ThemeChanged:
            if (Status done = w->refresh_theme(); !done.ok())
                log::error(kTarget, "Unable to refresh theme: {}", done.error().message());
            break;
        case Kind::FullscreenChanged:
            w->update_fullscreen_status(e.fullscreen);
            break;
        default:
            break;
    }
}

void handle_redraw(HandlerState& s, pellix::WindowId native) {
    runtime::Clock& clock = *s.m.config.clock;
    const runtime::TimePoint start = clock.now();
    std::vector<ChannelFrame> kept;
    for (auto& frame : s.pending) {
        if (!kept.empty() || clock.now() - start > kFrameCopyBudget) {
            kept.push_back(std::move(frame));
            continue;
        }
        if (!frame.second) continue;
        // Copied once for every window that shows the channel; the sample goes at once.
        if (Status done = push_channel_data(*s.m.context.gpu, frame.first, *frame.second);
            !done.ok())
            log::error(kTarget, "Unable to push channel data: {}", done.error().message());
        frame.second.reset();
    }
    s.pending = std::move(kept);
    WebviewWindow* w = s.find_native(native);
    if (!w) {
        log::warn(kTarget, "Requested redraw for unknown internal window id: {}", native);
        return;
    }
    if (Status done = w->redraw(); !done.ok())
        log::error(kTarget, "Unable to redraw window: {}", done.error().message());
}

void handle_open_urls(HandlerState& s, const std::vector<std::string>& urls) {
    for (const std::string& url : urls) {
        const std::string scheme = url.substr(0, url.find(':'));
        if (scheme == "velmora" || scheme == "velmora-dev") {
            s.emit(event::DeepLinkRequested{url});
            continue;
        }
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(url.c_str(), &host, nullptr);
        const bool local = path && (!host || std::string(host) == "localhost");
        g_free(host);
        if (!local) {
            g_free(path);
            log::warn(kTarget, "Unable to convert URL to file path: {}, ()", url);
            continue;
        }
        std::string file = path;
        g_free(path);
        struct stat st;
        if (::stat(file.c_str(), &st) != 0) {
            log::warn(kTarget, "Unable to open non-existing file: {}", file);
            continue;
        }
        s.emit(event::OpenFileRequested{file});
    }
}

}  // namespace

Result<std::pair<WindowManagerPtr, WindowManagerParts>> create_window_manager(ShellConfig config) {
    auto events = runtime::broadcast<WindowManagerEvent>(kEventCapacity);
    const bool dev_target = config.ui_target == UiTarget::Dev;
    if (dev_target &&
        execution_scope::current_execution_scope() != execution_scope::ExecutionScope::Dev)
        log::warn(kTarget, "Dev UI target used outside the dev execution scope");
    ResourceManager server = VELMORA_TRY(spawn_resource_manager(events.sender, dev_target));
    server.thread.detach();  // it ends when the last sender is gone
    ResourceSender resources = std::move(server.sender);
    pellix::EventLoop<StampedRequest> loop =
        VELMORA_TRY(pellix::EventLoop<StampedRequest>::create());
    ManagerProxy handle_proxy(loop.create_proxy());
    auto ipc_events = runtime::broadcast<IPCWebEvent>(kEventCapacity);

    WindowManagerPtr manager(new WindowManager(std::move(loop)));
    manager->config = config;
    manager->settings.ui_target = config.ui_target;
    manager->settings.version = config.version;
    manager->settings.execution_scope =
        std::string(execution_scope::to_text(execution_scope::current_execution_scope()));
    manager->settings.extra_handlers = config.extra_handlers;
    manager->proxy = ManagerProxy(manager->loop.create_proxy());
    manager->context.proxy = ManagerProxy(manager->loop.create_proxy());
    manager->context.ipc_events = ipc_events.sender;
    manager->context.clock = config.clock;
    manager->resources = resources;
    manager->events = events.sender;
    manager->menu = std::make_unique<AppMenu>(menu::gtk_menu_layer());
    start_menu_manager(events.sender);

    WindowManagerParts parts{WindowManagerHandle(std::move(handle_proxy), events.sender,
                                                 ipc_events.sender, *config.clock),
                             std::move(resources)};
    return std::pair{std::move(manager), std::move(parts)};
}

void WindowManagerDeleter::operator()(WindowManager* manager) const {
    delete manager;
}

int run_window_manager(WindowManagerPtr manager) {
    WindowManager& m = *manager;
    HandlerState state{m,
                       {},
                       {},
                       RequestGate(m.config.clock->now()),
                       spawn_webview_scaling_manager(m.proxy, *m.config.clock)};
    const int code = m.loop.run([&](pellix::Event<StampedRequest>&& event, pellix::EventLoopTarget&,
                                    pellix::ControlFlow& flow) {
        flow.set_wait();
        std::visit(Overloaded{
                       [&](pellix::WindowEvent& e) { handle_window_event(state, e); },
                       [&](pellix::RedrawRequested& e) { handle_redraw(state, e.window_id); },
                       [&](pellix::OpenUrls& e) { handle_open_urls(state, e.urls); },
                       [&](StampedRequest& r) { handle_request(state, std::move(r), flow); },
                       [](pellix::DeviceEvent&) {},
                   },
                   event);
    });
    return code;
}

}  // namespace velmora::window
