#include "process/main/runtime/actors/window/window_stand_in.hpp"

#include <atomic>
#include <memory>

#include "velmora/log/log.hpp"
#include "velmora/runtime/co_try.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/select.hpp"

namespace velmora::window_actor {

Result<window::WindowOptions> main_window_options(paths::UiTarget target) {
    auto location = VELMORA_TRY(paths::resolve_ui_target(target));
    window::WindowOptions options;
    options.size = std::pair{1200.0, 800.0};
    options.min_size = std::pair{600.0, 600.0};
    options.title = std::nullopt;
    switch (location.kind) {
        case paths::UiLocation::Kind::Html:
            options.content = {window::WebviewContent::Kind::Html, location.value};
            break;
        case paths::UiLocation::Kind::App:
            options.content = {window::WebviewContent::Kind::BundleDir, location.value};
            break;
        case paths::UiLocation::Kind::Url:
            options.content = {window::WebviewContent::Kind::Url, location.value};
            break;
    }
    return options;
}

namespace {

// The main window's id; 0 while there is none.
using MainWindowId = std::shared_ptr<std::atomic<window::WindowId>>;

runtime::Task<Result<window::WindowId>> open_main_window(window::WindowManagerHandle manager,
                                                         paths::UiTarget target, MainWindowId main,
                                                         std::shared_ptr<std::atomic<bool>> asked) {
    if (asked->exchange(true)) {
        log::debug(kLogTarget, "Requested to create main window, but it is already created");
        co_return Err("main window already created");
    }
    auto options = main_window_options(target);
    if (!options.ok()) co_return Err(std::move(options).error());
    // Creating a window waits for the event loop on the main thread: not on a worker.
    auto creating = runtime::spawn_blocking(
        [manager, options = std::move(*options)] { return manager.create_window(options); });
    CO_TRY(joined, std::move(creating));
    if (!joined.ok()) co_return Err(std::move(joined).error());
    main->store(*joined);
    co_return *joined;
}

runtime::Task<void> run_window_stand_in(
    window::WindowManagerHandle manager,
    runtime::BroadcastReceiver<window::WindowManagerEvent> events, MainWindowId main,
    main_runtime::ShutdownSignal shutdown) {
    main_runtime::MarkStoppedOnExit stopped(shutdown);
    for (;;) {
        auto next = co_await runtime::select(shutdown.on_shutdown_request(), events.on_recv());
        if (next.index() == 0) co_return;
        auto event = std::move(std::get<1>(next));
        if (std::holds_alternative<runtime::Closed>(event)) co_return;
        auto* value = std::get_if<window::WindowManagerEvent>(&event);
        if (value == nullptr) continue;
        if (auto* close = std::get_if<window::event::CloseWindowRequested>(value)) {
            if (close->id == main->load()) {
                log::info(kLogTarget, "Main window closed, ending the event loop");
                manager.exit_event_loop();
            } else {
                manager.close_window(close->id);
            }
        }
    }
}

}  // namespace

WindowStandIn create_window_stand_in(runtime::Executor executor,
                                     window::WindowManagerHandle manager, paths::UiTarget target) {
    auto main = std::make_shared<std::atomic<window::WindowId>>(0);
    auto asked = std::make_shared<std::atomic<bool>>(false);
    main_runtime::ShutdownSignal shutdown;
    (void)runtime::spawn(executor,
                         run_window_stand_in(manager, manager.subscribe_events(), main, shutdown));
    return WindowStandIn{
        [manager, target, main, asked] { return open_main_window(manager, target, main, asked); },
        shutdown};
}

}  // namespace velmora::window_actor
