#include "process/main/runtime/runtime.hpp"

#include <exception>
#include <optional>

#include "process/main/runtime/body.hpp"
#include "velmora/log/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/thread.hpp"

namespace velmora::main_runtime {

void run_main_runtime_thread(runtime::Sender<Status> init, MainRuntimeParams params,
                             MainRuntimeOptions options, CommandSender command_sender,
                             CommandReceiver command_receiver, runtime::CancellationToken token,
                             std::shared_ptr<RuntimeThreadState> state) {
    struct MarkEnded {
        RuntimeThreadState& state;
        ~MarkEnded() { state.ended.store(true); }
    } mark_ended{*state};

    std::optional<runtime::Runtime> rt;
    try {
        rt.emplace(runtime::RuntimeOptions{});
    } catch (const std::exception& e) {
        (void)init.try_send(Status(Err(std::string("unable to build the run time: ") + e.what())));
        return;
    }
    // The starter waits without a time limit; a full or closed signal means it is gone.
    if (init.try_send(Status{}) != runtime::TrySend::Sent) {
        log::error(kLogTarget, "unable to send initialization signal");
        return;
    }
    init.reset();

    std::optional<window::WindowManagerHandle> window_manager = params.window_manager;
    Status ended = rt->block_on(run_runtime_body(std::move(params), std::move(options),
                                                 std::move(command_sender),
                                                 std::move(command_receiver), token));
    if (!ended.ok()) {
        if (token.is_cancelled()) {
            // The event loop has already ended: the process goes on exiting normally.
            log::error(kLogTarget, "unable to initialize runtime: {}", ended.error().full_text());
        } else {
            // Without a body there is no main window and nobody to end the loop: end it here
            // and let the main thread end the process with the failure's exit code.
            log::error(kLogTarget, "unable to initialize runtime: {}", ended.error().full_text());
            state->failed.store(true);
            if (window_manager) window_manager->exit_event_loop();
        }
    }
    rt.reset();
}

Result<MainRuntimeHandle> start_main_runtime(MainRuntimeParams params, MainRuntimeOptions options) {
    auto [init_tx, init_rx] = runtime::channel<Status>(1);
    runtime::CancellationToken token;
    auto commands = runtime::channel<store::GenericCommand>(kCommandCapacity);
    auto state = std::make_shared<RuntimeThreadState>();
    std::thread thread;
    try {
        thread = runtime::spawn_thread(
            "main-runtime", [init = std::move(init_tx), params = std::move(params),
                             options = std::move(options), sender = commands.sender,
                             receiver = std::move(commands.receiver), token, state]() mutable {
                run_main_runtime_thread(std::move(init), std::move(params), std::move(options),
                                        std::move(sender), std::move(receiver), std::move(token),
                                        std::move(state));
            });
    } catch (const std::system_error& e) {
        return Err(Error(std::string("unable to start the runtime thread: ") + e.what()));
    }
    std::optional<Status> signal = init_rx.blocking_recv();
    if (!signal || !signal->ok()) {
        thread.detach();
        if (!signal) return Err("unable to receive initialization signal");
        return Err(std::move(*signal).error());
    }
    return MainRuntimeHandle{std::move(token), std::move(commands.sender), std::move(thread),
                             std::move(state)};
}

void wait_for_runtime_shutdown(MainRuntimeHandle handle) {
    handle.token.cancel();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < kShutdownWait &&
           !handle.state->ended.load()) {
        log::info(kLogTarget, "Waiting for runtime to shutdown...");
        std::this_thread::sleep_for(kShutdownPoll);
    }
    // Never joined: a runtime that has not stopped in time goes on until the process ends.
    if (handle.state->ended.load()) {
        handle.thread.join();
    } else {
        handle.thread.detach();
    }
}

}  // namespace velmora::main_runtime
