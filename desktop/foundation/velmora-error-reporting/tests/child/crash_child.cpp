// velmora-crash-child SIGNAL SERVICE [PANIC MESSAGE]: sets crash reporting up (DSN and
// XDG_DATA_HOME from the environment), logs two records as breadcrumbs from a named thread and dies
// there by SIGNAL (a real fault where the signal has one), or by an uncaught exception (PANIC).
// OVERFLOW: a thread of the run time's spawn_thread that never logs overflows its stack.

#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "velmora/error_reporting/error_reporting.hpp"
#include "velmora/log/log.hpp"
#include "velmora/log/logger.hpp"
#include "velmora/runtime/thread.hpp"

namespace {

class BreadcrumbsOnly : public velmora::log::Sink {
public:
    bool enabled(const velmora::log::Metadata& m) const override { return output_.enabled(m); }
    void log(const velmora::log::Record& r) override { output_.log(r); }
    void flush() override {}

private:
    velmora::log::BreadcrumbOutput output_;
};

volatile int g_zero = 0;
volatile int g_seven = 7;
std::string g_panic_message = "worker gave up";
volatile int* g_null = nullptr;

// The faults are real ones: the undefined-behaviour checks of the sanitizer build would
// otherwise stop the child with their own report before the signal is raised.
[[gnu::noinline, gnu::no_sanitize_undefined]] void die_by(const std::string& name) {
    if (name == "SEGV") {
        *g_null = 1;
    } else if (name == "FPE") {
        std::printf("%d\n", g_seven / g_zero);
    } else if (name == "ILL") {
        __builtin_trap();
    } else if (name == "ABRT") {
        std::abort();
    } else if (name == "BUS") {
        std::raise(SIGBUS);
    } else if (name == "TRAP") {
        std::raise(SIGTRAP);
    } else if (name == "SYS") {
        std::raise(SIGSYS);
    } else if (name == "PANIC") {
        throw std::runtime_error(g_panic_message);
    }
}

// Each call keeps a frame of its own (the sum after the call rules out a tail call); it ends
// only on a stack overflow.
[[gnu::noinline]] int overflow(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (g_seven == 0) return frame[0];
    return overflow(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    (void)velmora::log::install_sink(std::make_unique<BreadcrumbsOnly>());
    velmora::log::set_max_level(velmora::log::LevelFilter::Trace);
    auto guard = velmora::error_reporting::init_crash_reporting({"0.14.1", argv[2], true});
    if (!guard || !velmora::error_reporting::is_active()) return 3;
    std::string name = argv[1];
    if (argc > 3) g_panic_message = argv[3];
    if (name == "OVERFLOW") {
        auto thread = velmora::runtime::spawn_thread("overflower", [] { overflow(0); });
        thread.join();
        return 4;
    }
    std::thread worker([&] {
        pthread_setname_np(pthread_self(), "crasher");
        velmora::log::info("crash_child", "about to fail");
        velmora::log::debug("crash_child", "not a breadcrumb");
        velmora::log::warn("crash_child", "failing now by {}", name);
        die_by(name);
    });
    worker.join();
    return 4;
}
