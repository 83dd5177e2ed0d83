#include "velmora/log/thread_name.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::log {

namespace {
thread_local std::string g_thread_name;
thread_local bool g_thread_named = false;
}  // namespace

void set_current_thread_name(std::string name) {
    std::string kernel_name = name.substr(0, 15);
    pthread_setname_np(pthread_self(), kernel_name.c_str());
    g_thread_name = std::move(name);
    g_thread_named = true;
}

std::string current_thread_name() {
    if (g_thread_named) return g_thread_name;
    if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
    return {};
}

}  // namespace velmora::log
