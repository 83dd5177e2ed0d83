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

// Starts a named thread running f().
template <typename F>
std::thread spawn_thread(std::string name, F&& f) {
    return std::thread([name = std::move(name), f = std::forward<F>(f)]() mutable {
        set_current_thread_name(name);
        std::move(f)();
    });
}

}  // namespace velmora::runtime
