#pragma once

// What the benchmarks of pages in the window shell share: a private X server, the shell's event
// loop on the main thread, the benchmarks on a thread of their own, and the counters a page's
// messages move and the benchmark thread waits on.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "velmora/testing/xvfb.hpp"
#include "velmora/window/manager.hpp"

namespace velmora::bench {

struct PageSignals {
    std::mutex mutex;
    std::condition_variable cv;
    int ready = 0;
    int done = 0;

    // Counts one message; as a message handler's answer: none.
    std::optional<std::string> count(int& counter) {
        std::lock_guard lock(mutex);
        ++counter;
        cv.notify_all();
        return std::nullopt;
    }
    void wait_for(int& counter, int value) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return counter >= value; });
    }
};

// Starts the shell with `config` on a private X server; `started` sees its parts before the loop
// runs; `body` runs on its own thread (it makes the windows and runs the benchmarks), after
// which the loop ends. Returns the process's exit code through `_exit`, since the web views'
// threads are not joined.
[[noreturn]] inline void run_shell_benchmarks(
    const char* name, window::ShellConfig config,
    const std::function<void(window::WindowManagerParts&)>& started,
    std::function<void(window::WindowManagerHandle)> body,
    const std::function<void()>& finished = {}) {
    velmora::testing::Xvfb& x = velmora::testing::process_xvfb();
    // `_exit` runs no destructor: the server is ended here on every way out.
    if (!x.ready()) {
        std::fprintf(stderr, "%s benchmark: no X server\n", name);
        x.stop();
        _exit(1);
    }
    auto created = window::create_window_manager(std::move(config));
    if (!created.ok()) {
        std::fprintf(stderr, "%s benchmark: %s\n", name, created.error().chain_text().c_str());
        x.stop();
        _exit(1);
    }
    auto [manager, parts] = std::move(created).value();
    if (started) started(parts);
    std::thread([handle = parts.handle, body = std::move(body)]() mutable {
        body(handle);
        handle.exit_event_loop();
    }).detach();

    const int code = window::run_window_manager(std::move(manager));
    if (finished) finished();
    benchmark::Shutdown();
    std::fflush(stdout);
    std::fflush(stderr);
    x.stop();
    _exit(code);
}

}  // namespace velmora::bench
