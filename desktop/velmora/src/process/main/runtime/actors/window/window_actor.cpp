#include "process/main/runtime/actors/window/window_actor.hpp"

#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "process/main/runtime/actors/actor.hpp"
#include "reporting/reporting.hpp"
#include "velmora/base/utf8.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/co_try.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"
#include "velmora/store_core/view.hpp"

namespace velmora::window_actor {

using runtime::Task;
using store::CommandKind;
using store::GenericCommand;
using window::InitialPosition;
using window::WindowManagerEvent;

// --- Handle ------------------------------------------------------------------------------

runtime::Task<Result<MainWindowInvisibilityLock>>
WindowActorHandle::acquire_main_window_invisibility_lock() const {
    auto asking = actors::ask_actor<std::monostate>(requests_, [](auto reply) {
        return WindowActorRequest(AcquireMainWindowInvisibilityLock{std::move(reply)});
    });
    CO_CHECK(std::move(asking));
    co_return MainWindowInvisibilityLock(requests_, runtime::Executor::current());
}

runtime::Task<void> WindowActorHandle::shutdown() const {
    return main_runtime::shutdown_actor(shutdown_);
}

namespace {
Task<void> send_release(runtime::Sender<WindowActorRequest> requests) {
    auto sending = requests.send(WindowActorRequest(ReleaseMainWindowInvisibilityLock{}));
    Status sent = co_await std::move(sending);
    if (!sent.ok())
        log::error(kLogTarget, "Failed to release main window invisibility lock: {}",
                   sent.error().message());
}
}  // namespace

void MainWindowInvisibilityLock::release() {
    if (!requests_) return;
    runtime::Sender<WindowActorRequest> requests = std::move(*requests_);
    requests_.reset();
    // Without waiting where there is room; otherwise a task of its own waits for it.
    WindowActorRequest request(ReleaseMainWindowInvisibilityLock{});
    switch (requests.try_send(std::move(request))) {
        case runtime::TrySend::Sent:
            return;
        case runtime::TrySend::Closed:
            log::error(kLogTarget, "Failed to release main window invisibility lock: {}",
                       runtime::kChannelClosed);
            return;
        case runtime::TrySend::Full:
            break;
    }
    runtime::Executor executor = executor_ ? executor_ : runtime::Executor::current();
    if (!executor) {
        // Off every run time: wait here (only tools and tests drop a lock so).
        Status sent = requests.send(WindowActorRequest(ReleaseMainWindowInvisibilityLock{})).wait();
        if (!sent.ok())
            log::error(kLogTarget, "Failed to release main window invisibility lock: {}",
                       sent.error().message());
        return;
    }
    (void)runtime::spawn(executor, send_release(std::move(requests)));
}

// --- Window options ----------------------------------------------------------------------

namespace {

window::WebviewContent content_of(const paths::UiLocation& location) {
    switch (location.kind) {
        case paths::UiLocation::Kind::Html:
            return {window::WebviewContent::Kind::Html, location.value};
        case paths::UiLocation::Kind::App:
            return {window::WebviewContent::Kind::BundleDir, location.value};
        case paths::UiLocation::Kind::Url:
            break;
    }
    return {window::WebviewContent::Kind::Url, location.value};
}

Result<window::WebviewContent> resolve_window_content(paths::UiTarget target) {
    auto location = VELMORA_TRY(paths::resolve_ui_target(target));
    return content_of(location);
}

window::WindowOptions base_options(const window::WebviewContent& content) {
    window::WindowOptions options;
    options.title = std::nullopt;
    options.content = content;
    return options;
}

}  // namespace

Result<window::WindowOptions> main_window_options(paths::UiTarget target) {
    auto content = VELMORA_TRY(resolve_window_content(target));
    window::WindowOptions options = base_options(content);
    options.size = std::pair{1200.0, 800.0};
    options.min_size = std::pair{600.0, 600.0};
    return options;
}

std::pair<double, double> default_recorder_size(const RecorderWindowLayout& layout) {
    if (!layout) return {1000, 700};
    if (!layout->first) return layout->second ? std::pair{250.0, 250.0} : std::pair{250.0, 48.0};
    if (*layout->first) return layout->second ? std::pair{250.0, 250.0} : std::pair{250.0, 82.0};
    return layout->second ? std::pair{250.0, 350.0} : std::pair{250.0, 250.0};
}

window::WindowOptions recorder_window_options(const window::WebviewContent& content,
                                              const RecorderWindowLayout& layout,
                                              std::optional<std::pair<double, double>> position,
                                              std::optional<std::pair<double, double>> size) {
    window::WindowOptions options = base_options(content);
    options.size = size ? *size : default_recorder_size(layout);
    options.min_size = std::pair{250.0, 50.0};
    InitialPosition placement = layout ? InitialPosition::at_corner(window::ScreenCorner::TopRight)
                                       : InitialPosition::top_center();
    options.position =
        position ? InitialPosition::exact(position->first, position->second, placement) : placement;
    options.always_on_top = true;
    options.maximizable = false;
    options.resizable = true;
    options.exclude_from_capture = true;
    options.transparent_surface = true;
    return options;
}

window::WindowOptions teleprompter_window_options(const window::WebviewContent& content,
                                                  std::optional<double> transparency,
                                                  std::optional<std::pair<double, double>> position,
                                                  std::optional<std::pair<double, double>> size) {
    window::WindowOptions options = base_options(content);
    options.size = size ? *size : std::pair{400.0, 400.0};
    options.min_size = std::pair{200.0, 200.0};
    options.position = position ? InitialPosition::exact(position->first, position->second,
                                                         InitialPosition::top_center())
                                : InitialPosition::top_center();
    options.transparency = transparency;
    options.always_on_top = true;
    options.maximizable = true;
    options.resizable = true;
    options.exclude_from_capture = true;
    options.transparent_surface = false;
    return options;
}

namespace {

std::optional<window::WindowMenuAccelerator> to_window_accelerator(
    const std::optional<store::MenuItemAccellerator>& a) {
    if (!a) return std::nullopt;
    return window::WindowMenuAccelerator{a->shift,   a->meta,           a->alt,
                                         a->control, a->cmd_or_control, a->key};
}

// The entry without its command: the shell reports the id, the menu actor keeps the command.
window::WindowMenuItem to_window_menu_item(const store::MenuItem& item) {
    using W = window::WindowMenuItem;
    if (item.is_item()) {
        const auto& v = item.as_item();
        return W::make_item({v.id, v.label, v.enabled, v.primary, v.secondary,
                             to_window_accelerator(v.accelerator)});
    }
    if (item.is_checkbox()) {
        const auto& v = item.as_checkbox();
        return W::make_checkbox({v.id, v.label, v.enabled, v.checked, v.primary, v.secondary,
                                 to_window_accelerator(v.accelerator)});
    }
    if (item.is_submenu()) {
        const auto& v = item.as_submenu();
        std::vector<W> children;
        for (const auto& child : v.items) children.push_back(to_window_menu_item(child));
        return W::make_submenu({v.label, v.enabled, v.primary, v.secondary, std::move(children)});
    }
    if (item.is_builtin()) {
        const auto& v = item.as_builtin();
        return W::make_builtin({v.item, v.label, v.enabled, v.primary, v.secondary});
    }
    const auto& v = item.as_separator();
    return W::make_separator({v.primary, v.secondary});
}

}  // namespace

std::vector<window::WindowMenuItem> to_window_menu_items(const store::Menu& menu) {
    std::vector<window::WindowMenuItem> items;
    for (const auto& item : menu.items) items.push_back(to_window_menu_item(item));
    return items;
}

// --- Per-window store subscription -------------------------------------------------------

namespace {

using WindowEventReceiver = runtime::BroadcastReceiver<WindowEvent>;

Status post_snapshot(const window::WindowManagerHandle& manager, WindowId id, store::Store store) {
    window::MainEventPayload payload =
        window::MainEventPayload::make_store_snapshot({std::move(store)});
    return manager.send_window_event(id, payload);
}

// Reads the whole store again and posts it; a failure is logged only.
Task<void> resend_snapshot(window::WindowManagerHandle manager, store::StoreView view,
                           WindowId id) {
    auto reading = store::read_store_snapshot(view);
    store::Store snapshot = co_await std::move(reading);
    Status sent = post_snapshot(manager, id, std::move(snapshot));
    if (!sent.ok())
        log::error(kLogTarget, "Failed to send store snapshot after lag to the main actor: {}",
                   sent.error().message());
}

Task<void> run_window_store_subscription(WindowId id, store::StoreUpdateReceiver updates,
                                         WindowEventReceiver events,
                                         window::WindowManagerHandle manager,
                                         store::StoreView view) {
    bool events_open = true;
    for (;;) {
        std::optional<runtime::BroadcastResult<store::StoreUpdate>> update;
        std::optional<runtime::BroadcastResult<WindowEvent>> event;
        if (events_open) {
            auto next = co_await runtime::select(updates.on_recv(), events.on_recv());
            if (next.index() == 0)
                update = std::move(std::get<0>(next));
            else
                event = std::move(std::get<1>(next));
        } else {
            auto receiving = updates.recv();
            update = co_await std::move(receiving);
        }
        if (update) {
            if (auto* value = std::get_if<store::StoreUpdate>(&*update)) {
                if (value->is_patch()) {
                    window::MainEventPayload payload =
                        window::MainEventPayload::make_store_patch({value->as_patch()});
                    Status sent = manager.send_window_event(id, payload);
                    if (!sent.ok())
                        log::error(kLogTarget,
                                   "Failed to send store patch event to the main actor: {}",
                                   sent.error().message());
                } else {
                    const auto& history = value->as_history();
                    window::MainEventPayload payload =
                        window::MainEventPayload::make_history_update(
                            {history.project_id, history.undo, history.redo});
                    Status sent = manager.send_window_event(id, payload);
                    if (!sent.ok())
                        log::error(kLogTarget,
                                   "Failed to send history update event to the main actor: {}",
                                   sent.error().message());
                }
            } else if (auto* lagged = std::get_if<runtime::Lagged>(&*update)) {
                log::warn(kLogTarget,
                          "Window actor lagged store updates: {}, resending snapshot...",
                          lagged->count);
                auto resending = resend_snapshot(manager, view, id);
                co_await std::move(resending);
            } else {
                log::error(kLogTarget, "Failed to receive store update in window actor: {}",
                           runtime::kChannelClosed);
                co_return;
            }
            continue;
        }
        if (std::holds_alternative<runtime::Closed>(*event)) {
            // Every sender is gone; go on with the store updates alone.
            events_open = false;
            continue;
        }
        auto* value = std::get_if<WindowEvent>(&*event);
        if (value == nullptr) continue;
        if (auto* stale = std::get_if<StaleSnapshot>(value); stale && stale->window_id == id) {
            log::warn(kLogTarget,
                      "Received stale snapshot request for window {}, sending snapshot...", id);
            auto resending = resend_snapshot(manager, view, id);
            co_await std::move(resending);
        } else if (auto* closed = std::get_if<WindowClosed>(value);
                   closed && closed->window_id == id) {
            log::debug(kLogTarget, "Window closed: {}, exiting...", id);
            co_return;
        }
    }
}

// --- The actor ---------------------------------------------------------------------------

struct TrackedWindow {
    WindowId id = 0;
    bool visible = true;
};

using Point = std::pair<double, double>;

struct WindowActorState {
    WindowActorParams params;
    runtime::BroadcastSender<WindowEvent> events;
    main_runtime::ShutdownSignal shutdown;

    std::optional<TrackedWindow> main;
    std::optional<TrackedWindow> recorder;
    RecorderWindowLayout recorder_layout;
    std::optional<TrackedWindow> teleprompter;
    std::uint32_t lock_count = 0;
    std::map<RecorderWindowLayout, Point> recorder_positions;
    std::map<RecorderWindowLayout, Point> recorder_sizes;
    std::optional<Point> teleprompter_position;
    std::optional<Point> teleprompter_size;

    const window::WindowManagerHandle& manager() const { return params.manager; }
};

GenericCommand command_of(CommandKind kind) {
    GenericCommand command;
    command.kind = std::move(kind);
    return command;
}

// Places a command built by the actor, waiting for room.
Task<Status> send_command(const WindowActorState& state, CommandKind kind) {
    auto sending = state.params.commands.send(command_of(std::move(kind)));
    co_return co_await std::move(sending);
}

Task<Result<WindowId>> open_window(WindowActorState& state, window::WindowOptions options) {
    auto [reply, answer] = runtime::oneshot<Result<window::WindowCreationResult>>();
    state.manager().send_window_request(
        window::request::CreateWindow{std::move(options), std::move(reply)});
    auto receiving = answer.recv();
    Result<Result<window::WindowCreationResult>> created = co_await std::move(receiving);
    if (!created.ok()) co_return Err(std::move(created).error());
    if (!created->ok()) co_return Err(std::move(*created).error());
    const WindowId id = (*created)->id;

    // Subscribing before the snapshot is read: a change made meanwhile comes again as a patch.
    store::StoreUpdateReceiver updates = state.params.store->subscribe_store_updates();
    store::StoreView view = state.params.store->clone_store_view();
    auto reading = store::read_store_snapshot(view);
    store::Store snapshot = co_await std::move(reading);
    CO_CHECK(post_snapshot(state.manager(), id, std::move(snapshot)));
    (void)runtime::spawn(run_window_store_subscription(
        id, std::move(updates), state.events.subscribe(), state.manager(), std::move(view)));
    co_return id;
}

// Hidden while the recorder shows or a lock is held; reposted until the shell reports.
void apply_visibility_rule(WindowActorState& state) {
    if (!state.main) return;
    const bool hide = (state.recorder && state.recorder->visible) || state.lock_count != 0;
    if (hide && state.main->visible) {
        state.manager().hide_window(state.main->id);
    } else if (!hide && !state.main->visible) {
        state.manager().show_window(state.main->id);
        state.manager().activate_window(state.main->id);
    }
}

template <typename T>
Status deliver(Reply<T>& reply, T value, const std::string& shown) {
    if (reply.send(std::move(value)).ok()) return {};
    return Err("Failed to send window ID to the main actor: " + shown);
}

Task<Status> handle_request(WindowActorState& state, WindowActorRequest request) {
    if (auto* r = std::get_if<CreateMainWindow>(&request)) {
        if (state.main) {
            log::debug(kLogTarget, "Requested to create main window, but it is already created");
            co_return Status{};
        }
        CO_TRY(options, main_window_options(state.params.ui_target));
        auto opening = open_window(state, std::move(options));
        CO_TRY(id, std::move(opening));
        state.main = TrackedWindow{id, true};
        co_return deliver<WindowId>(r->reply, id, std::to_string(id));
    }
    if (std::holds_alternative<ActivateMainWindow>(request)) {
        if (state.main)
            state.manager().activate_window(state.main->id);
        else
            log::warn(kLogTarget, "Requested to activate main window, but it is not created yet");
        co_return Status{};
    }
    if (auto* r = std::get_if<CreateRecorderWindow>(&request)) {
        if (state.recorder) {
            log::debug(kLogTarget,
                       "Requested to create recorder window, but it is already created");
            co_return deliver<std::optional<WindowId>>(r->reply, std::nullopt, "None");
        }
        std::optional<Point> position, size;
        if (auto it = state.recorder_positions.find(r->layout);
            it != state.recorder_positions.end())
            position = it->second;
        if (auto it = state.recorder_sizes.find(r->layout); it != state.recorder_sizes.end())
            size = it->second;
        CO_TRY(content, resolve_window_content(state.params.ui_target));
        auto opening =
            open_window(state, recorder_window_options(content, r->layout, position, size));
        CO_TRY(id, std::move(opening));
        state.recorder = TrackedWindow{id, true};
        state.recorder_layout = r->layout;
        co_return deliver<std::optional<WindowId>>(r->reply, id,
                                                   "Some(" + std::to_string(id) + ")");
    }
    if (std::holds_alternative<CloseRecorderWindow>(request)) {
        if (state.recorder) {
            const WindowId id = state.recorder->id;
            state.recorder.reset();
            state.manager().close_window(id);
        }
        co_return Status{};
    }
    if (auto* r = std::get_if<CreateTeleprompterWindow>(&request)) {
        if (state.teleprompter) {
            log::debug(kLogTarget,
                       "Requested to create teleprompter window, but it is already created");
            const WindowId id = state.teleprompter->id;
            co_return deliver<WindowId>(r->reply, id, std::to_string(id));
        }
        auto reading = store::read_store(
            state.params.store->clone_store_view(),
            [](const store::Store& s) { return s.root.settings.teleprompter_transparency; });
        std::optional<double> transparency = co_await std::move(reading);
        CO_TRY(content, resolve_window_content(state.params.ui_target));
        auto opening = open_window(
            state, teleprompter_window_options(content, transparency, state.teleprompter_position,
                                               state.teleprompter_size));
        CO_TRY(id, std::move(opening));
        state.teleprompter = TrackedWindow{id, true};
        co_return deliver<WindowId>(r->reply, id, std::to_string(id));
    }
    if (std::holds_alternative<CloseTeleprompterWindow>(request)) {
        if (state.teleprompter)
            state.manager().close_window(state.teleprompter->id);
        else
            log::warn(kLogTarget,
                      "Requested to close teleprompter window, but it is not created yet");
        co_return Status{};
    }
    if (auto* r = std::get_if<SetTeleprompterTransparency>(&request)) {
        if (state.teleprompter)
            state.manager().set_window_transparency(state.teleprompter->id, r->transparency);
        else
            log::warn(kLogTarget,
                      "Requested to set teleprompter transparency, but it is not created yet");
        co_return Status{};
    }
    if (std::holds_alternative<ExitEventLoop>(request)) {
        state.manager().exit_event_loop();
        co_return Status{};
    }
    if (std::holds_alternative<OpenDevtools>(request)) {
        state.manager().open_devtools();
        co_return Status{};
    }
    if (auto* r = std::get_if<SendAudioStats>(&request)) {
        window::MainEventPayload payload = window::MainEventPayload::make_audio_stats_update(
            {r->source_id, static_cast<double>(r->peak)});
        co_return state.manager().send_window_event(r->window_id, payload);
    }
    if (auto* r = std::get_if<UpdateAppMenu>(&request)) {
        state.manager().update_app_menu(to_window_menu_items(r->menu));
        co_return Status{};
    }
    if (auto* r = std::get_if<ShowContextMenu>(&request)) {
        state.manager().show_context_menu(to_window_menu_items(r->menu), r->window_id);
        co_return Status{};
    }
    if (auto* r = std::get_if<ShowMenu>(&request)) {
        state.manager().show_app_menu(r->window_id);
        co_return Status{};
    }
    if (auto* r = std::get_if<AcquireMainWindowInvisibilityLock>(&request)) {
        ++state.lock_count;
        apply_visibility_rule(state);
        co_return deliver<std::monostate>(r->reply, std::monostate{}, "()");
    }
    // ReleaseMainWindowInvisibilityLock
    if (state.lock_count > 0) --state.lock_count;
    apply_visibility_rule(state);
    co_return Status{};
}

store::WindowState window_state(const TrackedWindow& w) {
    return store::WindowState{static_cast<std::int32_t>(w.id), w.visible};
}

Task<Status> send_teleprompter_update(WindowActorState& state) {
    std::optional<store::WindowState> window;
    if (state.teleprompter) window = window_state(*state.teleprompter);
    auto sending = send_command(
        state, CommandKind::make_windows_teleprompter_window_update({std::move(window)}));
    co_return co_await std::move(sending);
}

bool is(const std::optional<TrackedWindow>& w, WindowId id) {
    return w && w->id == id;
}

Task<Status> handle_moved_or_resized(WindowActorState& state, WindowId id, Point value,
                                     bool moved) {
    if (is(state.teleprompter, id)) CO_CHECK(send_teleprompter_update(state));
    apply_visibility_rule(state);
    if (is(state.recorder, id))
        (moved ? state.recorder_positions : state.recorder_sizes)[state.recorder_layout] = value;
    if (is(state.teleprompter, id))
        (moved ? state.teleprompter_position : state.teleprompter_size) = value;
    co_return Status{};
}

Task<Status> handle_manager_event(WindowActorState& state, WindowManagerEvent event) {
    using namespace window::event;
    if (auto* e = std::get_if<OpenFileRequested>(&event)) {
        CO_RETURN(send_command(state, CommandKind::make_request_project_open(
                                          {lossy_utf8(e->path), std::nullopt, false})));
    }
    if (auto* e = std::get_if<DeepLinkRequested>(&event)) {
        CO_RETURN(send_command(state, CommandKind::make_request_deep_link_open({e->url})));
    }
    if (auto* e = std::get_if<CloseWindowRequested>(&event)) {
        if (is(state.main, e->id))
            CO_RETURN(send_command(state, CommandKind::make_request_exit({})));
        if (is(state.recorder, e->id))
            CO_RETURN(send_command(state, CommandKind::make_request_recorder_close({true})));
        state.manager().close_window(e->id);
        co_return Status{};
    }
    if (auto* e = std::get_if<CriticalError>(&event)) {
        Error error = e->error ? *e->error : Error("unknown error");
        log::error(kLogTarget, "Critical window error: {}", error.chain_text());
        reporting::report_error_with_message(error, "Critical window error");
        co_return Status{};
    }
    if (auto* e = std::get_if<MenuClicked>(&event)) {
        auto sent = state.events.send(WindowEvent(MenuItemClicked{e->id}));
        if (!sent.ok())
            co_return Err(
                std::string("Failed to send menu item clicked event to the main actor: ") +
                std::string(runtime::kChannelClosed));
        co_return Status{};
    }
    if (auto* e = std::get_if<WindowMoved>(&event)) {
        CO_RETURN(handle_moved_or_resized(state, e->id, {e->x, e->y}, true));
    }
    if (auto* e = std::get_if<WindowResized>(&event)) {
        CO_RETURN(handle_moved_or_resized(state, e->id, {e->width, e->height}, false));
    }
    if (auto* e = std::get_if<WindowVisibilityChanged>(&event)) {
        for (auto* w : {&state.main, &state.recorder, &state.teleprompter})
            if (is(*w, e->id)) (*w)->visible = e->visible;
        if (is(state.teleprompter, e->id)) CO_CHECK(send_teleprompter_update(state));
        apply_visibility_rule(state);
        co_return Status{};
    }
    if (auto* e = std::get_if<window::event::WindowClosed>(&event)) {
        const bool was_main = is(state.main, e->id);
        const bool was_teleprompter = is(state.teleprompter, e->id);
        for (auto* w : {&state.main, &state.recorder, &state.teleprompter})
            if (is(*w, e->id)) w->reset();
        if (was_teleprompter) CO_CHECK(send_teleprompter_update(state));
        apply_visibility_rule(state);
        // A page's `close` ends the main window without a title-bar close: the process must
        // still end, else it lives on windowless holding the single-instance lock.
        if (was_main) CO_CHECK(send_command(state, CommandKind::make_request_exit({})));
        auto sent = state.events.send(WindowEvent(window_actor::WindowClosed{e->id}));
        if (!sent.ok())
            co_return Err(std::string("Failed to send window closed event to the main actor: ") +
                          std::string(runtime::kChannelClosed));
        co_return Status{};
    }
    auto& e = std::get<window::event::StaleSnapshot>(event);
    auto sent = state.events.send(WindowEvent(window_actor::StaleSnapshot{e.id}));
    if (!sent.ok())
        co_return Err(std::string("Failed to send stale snapshot event to the window actor: ") +
                      std::string(runtime::kChannelClosed));
    co_return Status{};
}

Task<Status> handle_ipc_event(WindowActorState& state, window::IPCWebEvent event) {
    GenericCommand command = std::move(event.payload.command);
    if (event.window) command.source_window = *event.window;
    switch (state.params.commands.try_send(std::move(command))) {
        case runtime::TrySend::Sent:
            co_return Status{};
        case runtime::TrySend::Full: {
            // try_send leaves the command in place when it is not sent.
            log::error(kLogTarget,
                       "Failed to send command to the main actor, command channel is busy: {}",
                       store::debug_text(command));
            auto sending = state.params.commands.send(std::move(command));
            co_return co_await std::move(sending);
        }
        case runtime::TrySend::Closed:
            break;
    }
    log::error(kLogTarget,
               "Failed to send command to the main actor, command channel is closed: {}",
               store::debug_text(command));
    co_return Err("command channel closed");
}

void report(std::string_view what, const Status& status) {
    if (status.ok()) return;
    log::error(kLogTarget, "{}{}", what, status.error().chain_text());
    reporting::report_error(status.error());
}

// The event a broadcast input gave, or none: a lag is logged and skipped, a closed input is
// logged and sets `closed` (the loop then ends).
template <typename Event>
Event* event_of(runtime::BroadcastResult<Event>& received, std::string_view input, bool& closed) {
    if (std::holds_alternative<runtime::Closed>(received)) {
        log::error(kLogTarget, "{} channel closed", input);
        closed = true;
        return nullptr;
    }
    if (std::holds_alternative<runtime::Lagged>(received)) {
        log::warn(kLogTarget, "{} channel lagged", input);
        return nullptr;
    }
    return &std::get<Event>(received);
}

Task<void> run_window_actor(WindowActorState state, runtime::Receiver<WindowActorRequest> requests,
                            runtime::BroadcastReceiver<WindowManagerEvent> manager_events,
                            runtime::BroadcastReceiver<window::IPCWebEvent> ipc_events) {
    main_runtime::MarkStoppedOnExit stopped(state.shutdown);
    for (;;) {
        auto next =
            co_await runtime::select(requests.on_recv(), manager_events.on_recv(),
                                     ipc_events.on_recv(), state.shutdown.on_shutdown_request());
        switch (next.index()) {
            case 0: {
                auto request = std::move(std::get<0>(next));
                if (!request) {
                    log::error(kLogTarget, "Window actor channel closed");
                    co_return;
                }
                auto handling = handle_request(state, std::move(*request));
                Status handled = co_await std::move(handling);
                report("Failed to handle window actor request: ", handled);
                break;
            }
            case 1: {
                bool closed = false;
                auto* event = event_of(std::get<1>(next), "Window manager event", closed);
                if (closed) co_return;
                if (!event) break;
                auto handling = handle_manager_event(state, std::move(*event));
                Status handled = co_await std::move(handling);
                report("Failed to handle window manager event: ", handled);
                break;
            }
            case 2: {
                bool closed = false;
                auto* event = event_of(std::get<2>(next), "IPC event", closed);
                if (closed) co_return;
                if (!event) break;
                auto handling = handle_ipc_event(state, std::move(*event));
                Status handled = co_await std::move(handling);
                report("Failed to handle IPC event: ", handled);
                break;
            }
            default:
                log::info(kLogTarget, "Window actor shutdown requested, exiting actor loop.");
                co_return;
        }
        if (state.params.on_handled) state.params.on_handled();
    }
}

}  // namespace

WindowActorHandle create_window_actor(runtime::Executor executor, WindowActorParams params) {
    auto events = runtime::broadcast<WindowEvent>(kWindowEventCapacity);
    events.receiver.reset();
    main_runtime::ShutdownSignal shutdown;
    auto manager_events = params.manager.subscribe_events();
    auto ipc_events = params.manager.subscribe_ipc_events();
    WindowActorState state{std::move(params), events.sender, shutdown};
    auto requests = main_runtime::start_actor<WindowActorRequest>(
        executor, kWindowRequestCapacity,
        [state = std::move(state), manager_events = std::move(manager_events),
         ipc_events = std::move(ipc_events)](auto receiver) mutable {
            return run_window_actor(std::move(state), std::move(receiver),
                                    std::move(manager_events), std::move(ipc_events));
        });
    return WindowActorHandle(std::move(requests), std::move(events.sender), shutdown);
}

}  // namespace velmora::window_actor
