#include "velmora/runtime/thread.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace velmora::runtime {

namespace {
thread_local std::string full_name;
constexpr std::size_t kKernelNameBytes = 15;
}  // namespace

void set_current_thread_name(std::string_view name) {
    full_name.assign(name);
    std::size_t n = std::min(name.size(), kKernelNameBytes);
    // Do not leave half a UTF-8 sequence at the end.
    if (n < name.size()) {
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    }
    std::string kernel(name.substr(0, n));
    pthread_setname_np(pthread_self(), kernel.c_str());
}

namespace {
std::atomic<ThreadStartHook> thread_start_hook{nullptr};
}  // namespace

void set_thread_start_hook(ThreadStartHook hook) noexcept {
    thread_start_hook.store(hook, std::memory_order_release);
}

void run_thread_start_hook() noexcept {
    if (ThreadStartHook hook = thread_start_hook.load(std::memory_order_acquire)) hook();
}

std::string_view current_thread_name() noexcept {
    if (full_name.empty() && ::syscall(SYS_gettid) == ::getpid()) return "main";
    return full_name;
}

}  // namespace velmora::runtime
