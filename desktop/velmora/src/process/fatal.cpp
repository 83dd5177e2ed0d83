#include "process/fatal.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace velmora::process {
namespace {

void report_to_stderr(const Error& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", failure.chain_text().c_str());
    std::fflush(stderr);
}

std::atomic<FatalReporter> g_reporter{&report_to_stderr};

}  // namespace

void set_fatal_reporter(FatalReporter reporter) noexcept {
    g_reporter.store(reporter ? reporter : &report_to_stderr);
}

void report_fatal(const Error& failure) {
    g_reporter.load()(failure);
}

void fatal_startup_failure(const Error& failure) {
    report_fatal(failure);
    std::exit(kFatalExitCode);
}

}  // namespace velmora::process
