#pragma once

#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace velmora::runtime {

// Names the calling thread. Linux keeps only 15 bytes of a thread name (cut here at a character
// boundary); the full name stays available to logs through current_thread_name().
void set_current_thread_name(std::string_view name);
// The full name given to this thread; "main" on the process's first thread when it was never
// named; empty otherwise.
std::string_view current_thread_name() noexcept;

// What every thread that spawn_thread starts runs first, before its work: crash reporting puts
// one here that gives the thread an alternate signal stack, so that even a thread that overflows
// its stack before doing anything else leaves a crash report. Set once at start-up; none by
// default. A later call replaces the hook for threads started from then on.
using ThreadStartHook = void (*)();
void set_thread_start_hook(ThreadStartHook hook) noexcept;
// Runs the hook, if one is set, on the calling thread.
void run_thread_start_hook() noexcept;

// Starts a named thread running f(), after the thread start hook.
template <typename F>
std::thread spawn_thread(std::string name, F&& f) {
    return std::thread([name = std::move(name), f = std::forward<F>(f)]() mutable {
        set_current_thread_name(name);
        run_thread_start_hook();
        std::move(f)();
    });
}

}  // namespace velmora::runtime
