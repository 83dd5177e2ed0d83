#pragma once
// The window actor: the single owner of the main, recorder and teleprompter windows, the bridge
// from pages to the command actor, and the per-window tasks that keep each page's store replica
// up to date. See README.md beside this file.

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "paths/ui_target.hpp"
#include "process/main/runtime/actors/window/handle.hpp"
#include "velmora/base/result.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/executor.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store_core/manager.hpp"
#include "velmora/window/handle.hpp"
#include "velmora/window/requests.hpp"

namespace velmora::window_actor {

inline constexpr std::string_view kLogTarget = "velmora::process::main::runtime::actors::window";

// What the actor is built from (copies of shared handles).
struct WindowActorParams {
    window::WindowManagerHandle manager;
    runtime::Sender<store::GenericCommand> commands;
    std::shared_ptr<store::StoreManager> store;
    paths::UiTarget ui_target = paths::UiTarget::Bundled;
    // Called on the actor's task after each input has been handled (inspection tools).
    std::function<void()> on_handled;
};

// Subscribes to the shell's two broadcasts at once (so that nothing published after this call
// is missed), starts the loop and returns the handle. Never fails.
WindowActorHandle create_window_actor(runtime::Executor executor, WindowActorParams params);

// The options each window is opened with.
Result<window::WindowOptions> main_window_options(paths::UiTarget target);
window::WindowOptions recorder_window_options(const window::WebviewContent& content,
                                              const RecorderWindowLayout& layout,
                                              std::optional<std::pair<double, double>> position,
                                              std::optional<std::pair<double, double>> size);
window::WindowOptions teleprompter_window_options(const window::WebviewContent& content,
                                                  std::optional<double> transparency,
                                                  std::optional<std::pair<double, double>> position,
                                                  std::optional<std::pair<double, double>> size);

// The recorder's size when none is remembered for the layout.
std::pair<double, double> default_recorder_size(const RecorderWindowLayout& layout);

// The shell's form of a menu: ids, labels, enabled flags and submenus.
std::vector<window::WindowMenuItem> to_window_menu_items(const store::Menu& menu);

}  // namespace velmora::window_actor
