#pragma once
// The actor runtime of the main process: its own thread "main-runtime", the run time it builds,
// the initialisation signal the main thread waits for, and the bounded wait for its end.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "paths/ui_target.hpp"
#include "velmora/base/result.hpp"
#include "velmora/runtime/cancellation.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/store/model/commands.hpp"
#include "velmora/store_core/manager.hpp"
#include "velmora/window/handle.hpp"
#include "velmora/window/resource.hpp"

namespace velmora::main_runtime {

inline constexpr std::string_view kLogTarget = "velmora::process::main::runtime";
inline constexpr std::size_t kCommandCapacity = 10000;
inline constexpr auto kShutdownWait = std::chrono::milliseconds(5000);
inline constexpr auto kShutdownPoll = std::chrono::milliseconds(100);

// What the main thread hands to the runtime.
struct MainRuntimeParams {
    std::shared_ptr<store::StoreManager> store;
    // The window manager's handle: the event-loop proxy and the senders of the window-manager
    // and web-view IPC event broadcasts. None in tests without a window system.
    std::optional<window::WindowManagerHandle> window_manager;
    // The resource manager's request queue, where resource handlers are registered.
    window::ResourceSender resources;
    paths::UiTarget ui_target = paths::UiTarget::Bundled;
};

// The command-line options the runtime acts on at start-up.
struct MainRuntimeOptions {
    std::optional<std::string> project_path;
    std::optional<std::string> deep_link;
    std::optional<std::string> template_;  // `template`
    std::optional<std::string> tool;
    bool create_if_not_exist = false;
    bool recorder = false;
    bool preview_first_take = false;
};

using CommandSender = runtime::Sender<store::GenericCommand>;
using CommandReceiver = runtime::Receiver<store::GenericCommand>;

// What the runtime thread tells the main thread after the initialisation signal: whether the
// body failed before shutdown began (the process must end with kRuntimeFailureExitCode).
struct RuntimeThreadState {
    std::atomic<bool> ended{false};
    std::atomic<bool> failed{false};
};

inline constexpr int kRuntimeFailureExitCode = 101;

// Kept by the main thread.
struct MainRuntimeHandle {
    runtime::CancellationToken token;
    CommandSender commands;
    std::thread thread;
    std::shared_ptr<RuntimeThreadState> state;
};

// The entry of "main-runtime": builds the run time (a worker per processor), sends success
// (or the error) on `init`, runs the body to its end and releases the run time. A body error
// before shutdown is logged as "unable to initialize runtime" with its chain, the window
// manager is asked to end the event loop and `state->failed` is set; an error during shutdown
// is logged alone. It never ends the process itself.
void run_main_runtime_thread(runtime::Sender<Status> init, MainRuntimeParams params,
                             MainRuntimeOptions options, CommandSender command_sender,
                             CommandReceiver command_receiver, runtime::CancellationToken token,
                             std::shared_ptr<RuntimeThreadState> state);

// Starts "main-runtime" and waits, without a time limit, for its initialisation signal.
Result<MainRuntimeHandle> start_main_runtime(MainRuntimeParams params, MainRuntimeOptions options);

// Sets the token, then waits until the thread has ended or 5000 ms have passed, logging
// "Waiting for runtime to shutdown..." before every 100 ms sleep. The thread is never joined:
// one that has not ended in time is left to the end of the process.
void wait_for_runtime_shutdown(MainRuntimeHandle handle);

}  // namespace velmora::main_runtime
