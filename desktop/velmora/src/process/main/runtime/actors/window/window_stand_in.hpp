#pragma once
// Row 4 until the window actor exists: opens the main window through the window manager and
// ends the event loop when the user closes it.

#include <functional>
#include <string_view>

#include "paths/ui_target.hpp"
#include "process/main/runtime/shutdown.hpp"
#include "velmora/base/result.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/window/handle.hpp"
#include "velmora/window/requests.hpp"

namespace velmora::window_actor {

inline constexpr std::string_view kLogTarget = "velmora::process::main::runtime::actors::window";

// The main window: 1200 x 800, at least 600 x 600, without a title bar, showing the UI target.
Result<window::WindowOptions> main_window_options(paths::UiTarget target);

struct WindowStandIn {
    // Opens the main window (once; a second request fails) and answers with its id.
    std::function<runtime::Task<Result<window::WindowId>>()> create_main_window;
    main_runtime::ShutdownSignal shutdown;
};

// Starts the loop that answers `CloseWindowRequested` of the main window with the end of the
// event loop, until its shutdown is requested.
WindowStandIn create_window_stand_in(runtime::Executor executor,
                                     window::WindowManagerHandle manager, paths::UiTarget target);

}  // namespace velmora::window_actor
