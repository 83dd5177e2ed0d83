#pragma once

#include "velmora/base/error.hpp"

namespace velmora::process {

// Exit code of a process that cannot get past its start-up.
inline constexpr int kFatalExitCode = 101;

// Reports a fatal start-up failure: the error's message, then ": " and each cause. Until
// logging runs it goes to standard error; the logger set-up installs a reporter that writes it
// as an error record under the target "panic" instead.
using FatalReporter = void (*)(const Error& failure);
void set_fatal_reporter(FatalReporter reporter) noexcept;
void report_fatal(const Error& failure);

// Reports the failure and ends the process with kFatalExitCode.
[[noreturn]] void fatal_startup_failure(const Error& failure);

}  // namespace velmora::process
